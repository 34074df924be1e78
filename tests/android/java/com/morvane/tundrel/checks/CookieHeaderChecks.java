package com.morvane.tundrel.checks;

import com.morvane.tundrel.lindqvo.CookieHeader;

final class CookieHeaderChecks {
    private CookieHeaderChecks() {
    }

    static void run(Check check) {
        check.suite("CookieHeader");
        final String[][] cases = {
            // header, expected value of BMSESSIONID
            {"a=1; BMSESSIONID=abc; b=2", "abc"},
            {"BMSESSIONID=abc", "abc"},
            {"  BMSESSIONID =  abc  ;x=1", "abc"},
            {"XBMSESSIONID=zzz; BMSESSIONID=abc", "abc"},
            {"BMSESSIONIDX=zzz", ""},
            {"bmsessionid=abc", ""},
            {"BMSESSIONID=ab+/cd==; x=1", "ab+/cd=="},
            {"BMSESSIONID=\"quoted\"", "quoted"},
            {"BMSESSIONID=\"\"; BMSESSIONID=real", "real"},
            {"BMSESSIONID=; BMSESSIONID=second", "second"},
            {"BMSESSIONID", ""},
            {"", ""},
            {null, ""},
            {";;=;BMSESSIONID=v;", "v"},
        };
        for (String[] c : cases)
            check.equal("value of " + c[0], c[1], CookieHeader.value(c[0], "BMSESSIONID"));
        check.equal("empty name", "", CookieHeader.value("=x", ""));
    }
}
