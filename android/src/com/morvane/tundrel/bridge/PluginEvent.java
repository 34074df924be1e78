package com.morvane.tundrel.bridge;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Marks the one method that sends an event; its parameters are the event's
 * arguments in order. Events are sent nowhere else, so the contract check
 * can compare their names and types with what the native side reads.
 */
@Retention(RetentionPolicy.SOURCE)
@Target(ElementType.METHOD)
public @interface PluginEvent {
    String value();
}
