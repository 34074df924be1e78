package com.morvane.tundrel.lindqvo;

import android.app.Activity;
import android.content.Intent;
import android.os.Bundle;
import android.os.Handler;
import android.os.Looper;
import android.view.View;
import android.view.ViewGroup;
import android.webkit.CookieManager;
import android.webkit.ValueCallback;
import android.webkit.WebResourceRequest;
import android.webkit.WebSettings;
import android.webkit.WebView;
import android.webkit.WebViewClient;
import android.widget.Button;
import android.widget.LinearLayout;

/**
 * The login page in a web view locked down to BeatSaver: no file or content
 * access, no pop-up windows, no mixed content, no form data kept. It starts
 * with an empty cookie jar and leaves one behind.
 */
public final class LoginActivity extends Activity {
    // The site may finish signing in by script without a new page load, so
    // the cookie is also looked at on a timer.
    private static final long POLL_MS = 1000;

    private final Handler handler = new Handler(Looper.getMainLooper());
    private WebView web;
    private LoginFlow flow;

    private final Runnable poll = new Runnable() {
        @Override
        public void run() {
            if (web == null)
                return;
            if (!check(web.getUrl()))
                handler.postDelayed(this, POLL_MS);
        }
    };

    @Override
    protected void onCreate(Bundle saved) {
        super.onCreate(saved);
        final Lindqvo plugin = Lindqvo.instance();
        flow = plugin == null ? null : plugin.attach(this);
        if (flow == null || plugin.closeRequested()) {
            finish();
            return;
        }
        setTitle("Вход в BeatSaver");

        final LinearLayout column = new LinearLayout(this);
        column.setOrientation(LinearLayout.VERTICAL);
        final Button cancel = new Button(this);
        cancel.setText("Отмена");
        cancel.setOnClickListener(new View.OnClickListener() {
            @Override
            public void onClick(View view) {
                finish();
            }
        });
        column.addView(cancel, new LinearLayout.LayoutParams(
                ViewGroup.LayoutParams.WRAP_CONTENT, ViewGroup.LayoutParams.WRAP_CONTENT));

        web = new WebView(this);
        lockDown(web.getSettings());
        web.setWebViewClient(new Client());
        column.addView(web, new LinearLayout.LayoutParams(ViewGroup.LayoutParams.MATCH_PARENT, 0, 1.0f));
        setContentView(column);

        final CookieManager cookies = CookieManager.getInstance();
        cookies.setAcceptCookie(true);
        cookies.setAcceptThirdPartyCookies(web, false);
        final String url = flow.loginUrl();
        if (!flow.allows(url)) {
            finish();  // not BeatSaver's page: the attempt ends as a cancel
            return;
        }
        // A session left from an earlier run must not pass for this login.
        cookies.removeAllCookies(new ValueCallback<Boolean>() {
            @Override
            public void onReceiveValue(Boolean removed) {
                if (web != null)
                    web.loadUrl(url);
            }
        });
        handler.postDelayed(poll, POLL_MS);
    }

    @Override
    protected void onNewIntent(Intent intent) {
        super.onNewIntent(intent);
        setIntent(intent);
    }

    @Override
    public void onBackPressed() {
        if (web != null && web.canGoBack())
            web.goBack();
        else
            finish();
    }

    @Override
    protected void onDestroy() {
        handler.removeCallbacks(poll);
        if (web != null) {
            web.stopLoading();
            web.destroy();
            web = null;
        }
        final Lindqvo plugin = Lindqvo.instance();
        if (plugin != null)
            plugin.detach(this, flow);
        super.onDestroy();
    }

    private static void lockDown(WebSettings settings) {
        settings.setJavaScriptEnabled(true);  // the login page is a script application
        settings.setDomStorageEnabled(true);
        settings.setAllowFileAccess(false);
        settings.setAllowContentAccess(false);
        settings.setGeolocationEnabled(false);
        settings.setSupportMultipleWindows(false);
        settings.setJavaScriptCanOpenWindowsAutomatically(false);
        settings.setMixedContentMode(WebSettings.MIXED_CONTENT_NEVER_ALLOW);
        settings.setSafeBrowsingEnabled(true);
    }

    // True when the page ended the login and the view is closing.
    private boolean check(String url) {
        final Lindqvo plugin = Lindqvo.instance();
        if (plugin == null || !plugin.onPage(url))
            return false;
        finish();
        return true;
    }

    private final class Client extends WebViewClient {
        @Override
        public boolean shouldOverrideUrlLoading(WebView view, WebResourceRequest request) {
            // Frames inside the page (a captcha) load as the page wants;
            // the page itself never leaves the allowed hosts.
            if (!request.isForMainFrame())
                return false;
            return !flow.allows(request.getUrl().toString());
        }

        @Override
        public void onPageFinished(WebView view, String url) {
            check(url);
        }
    }
}
