package com.morvane.tundrel.bridge;

/**
 * Hands plug-in events to the native side. Any thread may send; the native
 * side copies the arguments at once and delivers the event on its interface
 * thread. Arguments are Boolean, Integer, Long or String.
 */
public final class PluginBridge {
    /** Receives events; the native side in the application, a recorder in tests. */
    public interface Sink {
        void deliver(String plugin, String event, Object[] args);
    }

    private static final Sink NATIVE = new Sink() {
        @Override
        public void deliver(String plugin, String event, Object[] args) {
            nativeEvent(plugin, event, args);
        }
    };

    private static volatile Sink sink = NATIVE;

    private PluginBridge() {
    }

    // Registered by the native side at start-up, before any plug-in exists.
    static native void nativeEvent(String plugin, String event, Object[] args);

    public static void emit(String plugin, String event, Object... args) {
        sink.deliver(plugin, event, args);
    }

    /** Replaces the receiver; null restores the native side. */
    public static void setSink(Sink replacement) {
        sink = replacement == null ? NATIVE : replacement;
    }
}
