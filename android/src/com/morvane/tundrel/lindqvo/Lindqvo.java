package com.morvane.tundrel.lindqvo;

import android.app.Activity;
import android.content.Context;
import android.content.Intent;
import android.util.Log;
import android.webkit.CookieManager;

import com.morvane.tundrel.bridge.PluginBridge;
import com.morvane.tundrel.bridge.PluginEvent;
import com.morvane.tundrel.bridge.PluginMethod;

import java.lang.ref.WeakReference;

/**
 * The web login plug-in: shows BeatSaver's login page in a web view of its
 * own activity and reports the session cookie once the user has signed in.
 * The native side calls it on its interface thread; the activity calls back
 * on Android's main thread.
 */
public final class Lindqvo {
    public static final String NAME = "Lindqvo";
    public static final String COOKIE_NAME = "BMSESSIONID";
    static final String EXTRA_URL = "com.morvane.tundrel.lindqvo.URL";
    private static final String TAG = "tundrel";

    private static volatile Lindqvo instance;

    private final Context context;
    private LoginFlow flow;  // the open attempt, null between attempts
    private boolean closeRequested;
    private WeakReference<LoginActivity> activity = new WeakReference<LoginActivity>(null);

    public Lindqvo(Context context) {
        this.context = context;
        instance = this;
    }

    static Lindqvo instance() {
        return instance;
    }

    /** Shows the login page; while a login is open it only comes to the front. */
    @PluginMethod
    public void openLogin(String url) {
        synchronized (this) {
            if (flow == null) {
                flow = new LoginFlow(url, COOKIE_NAME);
                closeRequested = false;
            }
        }
        final Intent intent = new Intent(context, LoginActivity.class);
        intent.putExtra(EXTRA_URL, url);
        intent.addFlags(Intent.FLAG_ACTIVITY_SINGLE_TOP | Intent.FLAG_ACTIVITY_REORDER_TO_FRONT);
        if (!(context instanceof Activity))
            intent.addFlags(Intent.FLAG_ACTIVITY_NEW_TASK);
        try {
            context.startActivity(intent);
        } catch (RuntimeException e) {
            Log.w(TAG, "login view could not start", e);
            finishAttempt(null);
        }
    }

    @PluginMethod
    public synchronized boolean isLoginOpen() {
        return flow != null;
    }

    @PluginMethod
    public void closeLogin() {
        final LoginActivity shown;
        synchronized (this) {
            if (flow == null)
                return;
            shown = activity.get();
            if (shown == null)
                closeRequested = true;  // the activity is still starting
        }
        if (shown != null) {
            shown.runOnUiThread(new Runnable() {
                @Override
                public void run() {
                    shown.finish();
                }
            });
        }
    }

    /** The session cookie as the web view holds it now, or empty text. */
    @PluginMethod
    public String currentCookie() {
        final String url;
        synchronized (this) {
            if (flow == null)
                return "";
            url = flow.loginUrl();
        }
        try {
            return CookieHeader.value(CookieManager.getInstance().getCookie(url), COOKIE_NAME);
        } catch (RuntimeException e) {
            return "";
        }
    }

    @PluginEvent("login_result")
    private static void loginResult(String cookie) {
        PluginBridge.emit(NAME, "login_result", cookie);
    }

    // --- called by LoginActivity on the main thread ---

    /** The attempt the new activity shows, null when there is none. */
    synchronized LoginFlow attach(LoginActivity shown) {
        activity = new WeakReference<LoginActivity>(shown);
        return flow;
    }

    /** A close was asked for before the activity was up. */
    synchronized boolean closeRequested() {
        return closeRequested;
    }

    /** A page was shown; true when it ended the login, so the view closes. */
    boolean onPage(String url) {
        final LoginFlow current;
        synchronized (this) {
            current = flow;
        }
        if (current == null || url == null)
            return false;
        final String cookie = current.onPage(url, CookieManager.getInstance().getCookie(url));
        if (cookie == null)
            return false;
        finishAttempt(cookie);
        return true;
    }

    /**
     * The activity that showed {@code shown} went away; an attempt that has
     * not reported counts as cancelled. A later attempt is left alone.
     */
    void detach(LoginActivity gone, LoginFlow shown) {
        synchronized (this) {
            if (activity.get() == gone)
                activity = new WeakReference<LoginActivity>(null);
            if (shown == null || shown != flow)
                return;
        }
        finishAttempt(null);
    }

    // Ends the open attempt once: the cookie, or the cancel when cookie is null.
    private void finishAttempt(String cookie) {
        final LoginFlow ended;
        synchronized (this) {
            ended = flow;
            flow = null;
            closeRequested = false;
        }
        if (ended == null)
            return;
        final String result = cookie != null ? cookie : ended.onClosed();
        if (result != null)
            loginResult(result);
        clearWebSession();
    }

    // The view keeps no session once the value was handed over.
    static void clearWebSession() {
        try {
            final CookieManager cookies = CookieManager.getInstance();
            cookies.removeAllCookies(null);
            cookies.flush();
        } catch (RuntimeException e) {
            Log.w(TAG, "web view cookies could not be cleared", e);
        }
    }
}
