package com.morvane.tundrel.checks;

import java.util.Objects;

/** A tiny assertion recorder: every check counts, failures are printed with their case. */
public final class Check {
    private int passed;
    private int failed;
    private String suite = "";

    void suite(String name) {
        suite = name;
    }

    void equal(String what, Object expected, Object actual) {
        if (Objects.equals(expected, actual)) {
            ++passed;
            return;
        }
        ++failed;
        System.out.println("FAIL " + suite + ": " + what + "\n  expected: " + show(expected) + "\n  actual:   " + show(actual));
    }

    void that(String what, boolean condition) {
        equal(what, true, condition);
    }

    int passed() {
        return passed;
    }

    int failed() {
        return failed;
    }

    private static String show(Object value) {
        return value instanceof String ? "\"" + value + "\"" : String.valueOf(value);
    }
}
