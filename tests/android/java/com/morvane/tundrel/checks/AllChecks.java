package com.morvane.tundrel.checks;

/** Runs every check of the plug-ins' plain-Java logic; exits non-zero on a failure. */
public final class AllChecks {
    private AllChecks() {
    }

    public static void main(String[] args) throws Exception {
        final Check check = new Check();
        CookieHeaderChecks.run(check);
        LoginFlowChecks.run(check);
        DocumentIdsChecks.run(check);
        CopyPlannerChecks.run(check);
        CopyProgressChecks.run(check);
        CopyRunChecks.run(check);
        FolderSummaryChecks.run(check);
        PermissionsChecks.run(check);
        System.out.println("java checks: " + check.passed() + " passed, " + check.failed() + " failed");
        System.exit(check.failed() == 0 ? 0 : 1);
    }
}
