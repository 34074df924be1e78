package com.morvane.tundrel.lindqvo;

/** Reads one cookie's value out of a Cookie header ("a=1; b=2"). */
public final class CookieHeader {
    private CookieHeader() {
    }

    /**
     * The value of the first non-empty cookie called exactly {@code name},
     * without the surrounding double quotes a server may add; empty text when
     * there is none. Everything after the first '=' belongs to the value, so
     * base64 padding survives.
     */
    public static String value(String header, String name) {
        if (header == null || name == null || name.isEmpty())
            return "";
        for (String part : header.split(";")) {
            final int equals = part.indexOf('=');
            if (equals < 0)
                continue;
            if (!part.substring(0, equals).trim().equals(name))
                continue;
            String value = part.substring(equals + 1).trim();
            if (value.length() >= 2 && value.startsWith("\"") && value.endsWith("\""))
                value = value.substring(1, value.length() - 1).trim();
            if (!value.isEmpty())
                return value;
        }
        return "";
    }
}
