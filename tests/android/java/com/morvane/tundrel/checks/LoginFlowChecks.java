package com.morvane.tundrel.checks;

import com.morvane.tundrel.lindqvo.LoginFlow;

final class LoginFlowChecks {
    private LoginFlowChecks() {
    }

    static void run(Check check) {
        check.suite("LoginFlow");
        final LoginFlow site = new LoginFlow("https://beatsaver.com/login", "BMSESSIONID");
        final Object[][] allows = {
            {"https://beatsaver.com/", true},
            {"https://BeatSaver.com/maps/1", true},
            {"https://api.beatsaver.com/users/me", true},
            {"https://beatsaver.com.evil.io/", false},
            {"https://evilbeatsaver.com/", false},
            {"https://evil.io/?next=https://beatsaver.com/", false},
            {"https://user@evil.io/", false},
            {"http://beatsaver.com/", false},
            {"http://127.0.0.1:8080/login", false},
            {"javascript:alert(1)", false},
            {"file:///sdcard/Download/a.html", false},
            {"intent://scan/#Intent;scheme=zxing;end", false},
            {"ht tp://broken", false},
            {null, false},
        };
        for (Object[] c : allows)
            check.equal("allows " + c[0], c[1], site.allows((String) c[0]));

        final LoginFlow local = new LoginFlow("http://127.0.0.1:5000/login", "BMSESSIONID");
        check.equal("local site over http", true, local.allows("http://127.0.0.1:5000/"));
        check.equal("localhost is another host", false, local.allows("http://localhost:5000/"));
        check.equal("local login still reaches the real site", true, local.allows("https://beatsaver.com/"));

        // Pages that must not end the login although the cookie is there.
        final String cookie = "theme=dark; BMSESSIONID=s3cr3t";
        final String[] notYet = {
            "https://beatsaver.com/login",
            "https://beatsaver.com/login/",
            "https://beatsaver.com/login?failed",
            "https://beatsaver.com/LOGIN",
            "https://beatsaver.com/register",
            "https://beatsaver.com/forgot/step",
            "https://evil.io/",
        };
        for (String url : notYet)
            check.equal("no result on " + url, null, new LoginFlow("https://beatsaver.com/login", "BMSESSIONID").onPage(url, cookie));
        check.equal("no cookie, no result", null, site.onPage("https://beatsaver.com/", "theme=dark"));
        check.equal("no cookie header, no result", null, site.onPage("https://beatsaver.com/", null));
        check.equal("a page next to the login page ends it", "s3cr3t",
                new LoginFlow("https://beatsaver.com/login", "BMSESSIONID").onPage("https://beatsaver.com/loginhelp", cookie));

        // Exactly one result per attempt, whichever comes first.
        final LoginFlow signedIn = new LoginFlow("https://beatsaver.com/login", "BMSESSIONID");
        check.equal("first signed-in page gives the cookie", "s3cr3t", signedIn.onPage("https://beatsaver.com/", cookie));
        check.equal("a second page gives nothing", null, signedIn.onPage("https://beatsaver.com/maps", cookie));
        check.equal("closing after the result gives nothing", null, signedIn.onClosed());

        final LoginFlow cancelled = new LoginFlow("https://beatsaver.com/login", "BMSESSIONID");
        check.equal("closing first is a cancel", "", cancelled.onClosed());
        check.equal("closing twice reports once", null, cancelled.onClosed());
        check.equal("a late page after the cancel gives nothing", null, cancelled.onPage("https://beatsaver.com/", cookie));
        check.equal("the attempt has reported", true, cancelled.reported());
    }
}
