// Declaration-only stand-in of the Android class of the same name, so the
// plug-ins compile where no Android SDK is installed. Never shipped.
package android.webkit;

public interface ValueCallback<T> {
    void onReceiveValue(T value);
}
