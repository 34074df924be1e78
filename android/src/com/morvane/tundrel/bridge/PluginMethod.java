package com.morvane.tundrel.bridge;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Marks a method that the native side calls by name through JNI. The
 * contract check of the test suite compares every marked method with the
 * native side's table of names and signatures.
 */
@Retention(RetentionPolicy.SOURCE)
@Target(ElementType.METHOD)
public @interface PluginMethod {
}
