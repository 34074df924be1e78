package com.morvane.tundrel.lindqvo;

import java.net.URI;
import java.net.URISyntaxException;
import java.util.Locale;

/**
 * One login attempt in the web view: which pages the view may open, when
 * the user counts as signed in, and that the attempt reports exactly once,
 * with the session cookie or, when the view closes first, with empty text.
 */
public final class LoginFlow {
    public static final String SITE_HOST = "beatsaver.com";
    // Pages of the sign-in itself: the session cookie seen there may still be
    // an anonymous one, so only a page outside them proves the login.
    private static final String[] AUTH_PATHS = {"/register", "/forgot", "/reset"};

    private final String loginUrl;
    private final String cookieName;
    private final String loginHost;
    private final String loginPath;
    private boolean reported;

    public LoginFlow(String loginUrl, String cookieName) {
        this.loginUrl = loginUrl == null ? "" : loginUrl;
        this.cookieName = cookieName;
        final URI uri = parse(this.loginUrl);
        loginHost = uri == null || uri.getHost() == null ? "" : uri.getHost().toLowerCase(Locale.ROOT);
        loginPath = uri == null ? "" : trimSlash(uri.getPath());
    }

    public String loginUrl() {
        return loginUrl;
    }

    public synchronized boolean reported() {
        return reported;
    }

    /**
     * Whether the view may show this address: HTTPS on the login page's host
     * or BeatSaver's, or plain HTTP to 127.0.0.1 when the login page itself is
     * there (a local test site). Every other scheme and host stays closed.
     */
    public boolean allows(String url) {
        final URI uri = parse(url);
        if (uri == null || uri.getScheme() == null || uri.getHost() == null)
            return false;
        final String scheme = uri.getScheme().toLowerCase(Locale.ROOT);
        final String host = uri.getHost().toLowerCase(Locale.ROOT);
        if (scheme.equals("http"))
            return host.equals("127.0.0.1") && loginHost.equals("127.0.0.1");
        if (!scheme.equals("https"))
            return false;
        return host.equals(loginHost) || host.equals(SITE_HOST) || host.endsWith("." + SITE_HOST);
    }

    /**
     * Called for each page the view shows, with the cookies it holds for it.
     * Gives the session cookie's value the first time the user is signed in:
     * the cookie is set and the page is an allowed one past the sign-in pages.
     * Null otherwise, and always after the attempt has reported.
     */
    public synchronized String onPage(String url, String cookieHeader) {
        if (reported || !allows(url) || isAuthPage(url))
            return null;
        final String value = CookieHeader.value(cookieHeader, cookieName);
        if (value.isEmpty())
            return null;
        reported = true;
        return value;
    }

    /** The view closed: empty text (a cancel) unless the attempt already reported. */
    public synchronized String onClosed() {
        if (reported)
            return null;
        reported = true;
        return "";
    }

    boolean isAuthPage(String url) {
        final URI uri = parse(url);
        if (uri == null)
            return true;
        final String path = trimSlash(uri.getPath()).toLowerCase(Locale.ROOT);
        if (!loginPath.isEmpty() && within(path, loginPath.toLowerCase(Locale.ROOT)))
            return true;
        for (String auth : AUTH_PATHS) {
            if (within(path, auth))
                return true;
        }
        return false;
    }

    private static boolean within(String path, String prefix) {
        return path.equals(prefix) || path.startsWith(prefix + "/");
    }

    private static String trimSlash(String path) {
        if (path == null)
            return "";
        String result = path;
        while (result.endsWith("/"))
            result = result.substring(0, result.length() - 1);
        return result;
    }

    private static URI parse(String url) {
        if (url == null)
            return null;
        try {
            return new URI(url);
        } catch (URISyntaxException e) {
            return null;
        }
    }
}
