/*
 * Pins down how a window size and a mode text become a portrait or landscape layout, which sizes
 * and texts go with each, and when the layout may follow the device. Most checks pass plain values
 * to LayoutMode and compare the result. The device check instead installs a fake as the current
 * DeviceInfo, shared state that is reset after each test.
 */
#include "support/test_main.h"

#include "platform/fake_device_info.h"
#include "settings/layout_mode.h"

class LayoutModeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The current device outlives a test function, so a fake left in place would reach the tests
    // and rows that follow.
    void cleanup() { DeviceInfo::set_current({}); }

    void resolve_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("portrait");
        QTest::newRow("auto landscape window") << "auto" << QSize(1280, 720) << false;
        // The limit is a height of 1.25 times the width, and it must be exceeded: 900 / 720 is
        // exactly 1.25 and stays landscape, while 901 in the next row turns portrait.
        QTest::newRow("auto at the ratio stays landscape") << "auto" << QSize(720, 900) << false;
        QTest::newRow("auto one pixel past the ratio") << "auto" << QSize(720, 901) << true;
        QTest::newRow("auto square") << "auto" << QSize(800, 800) << false;
        // A window may have no usable size yet; zero or negative sides must give landscape rather
        // than an error.
        QTest::newRow("auto zero size") << "auto" << QSize(0, 0) << false;
        QTest::newRow("auto negative height") << "auto" << QSize(400, -1) << false;
        QTest::newRow("portrait forced on a wide window") << "portrait" << QSize(1600, 800) << true;
        QTest::newRow("landscape forced on a tall window") << "landscape" << QSize(720, 1280) << false;
        // The empty mode falls back to the window shape: 1280 / 720 is about 1.78, past the limit,
        // hence portrait.
        QTest::newRow("unknown text acts as auto") << "" << QSize(720, 1280) << true;
        // "Portrait" is not the known "portrait", so the shape decides and the wide window gives
        // landscape.
        QTest::newRow("case matters") << "Portrait" << QSize(1280, 720) << false;
    }
    void resolve()
    {
        QFETCH(QString, mode);
        QFETCH(QSize, size);
        QFETCH(bool, portrait);
        QCOMPARE(LayoutMode::resolve(mode, size), portrait);
        // is_portrait() and base_size() see the size but not the mode, so they agree with
        // resolve() in auto mode. A forced row such as portrait at 1600x800 would contradict them.
        if (mode == LayoutMode::AUTO) {
            QCOMPARE(LayoutMode::is_portrait(size), portrait);
            QCOMPARE(LayoutMode::base_size(size),
                     portrait ? LayoutMode::BASE_PORTRAIT : LayoutMode::BASE_LANDSCAPE);
        }
    }

    void labels()
    {
        QCOMPARE(LayoutMode::modes(), QStringList({"auto", "portrait", "landscape"}));
        QCOMPARE(LayoutMode::label("auto"), QString("Авто (по окну)"));
        QCOMPARE(LayoutMode::label("portrait"), QString("Портретный"));
        QCOMPARE(LayoutMode::label("landscape"), QString("Ландшафтный"));
        // Empty and unknown modes take the label of auto, in line with resolve(), which treats
        // them as auto.
        QCOMPARE(LayoutMode::label(""), QString("Авто (по окну)"));
        QCOMPARE(LayoutMode::label("sideways"), QString("Авто (по окну)"));
        QCOMPARE(LayoutMode::describe(true), QString("вертикальный"));
        QCOMPARE(LayoutMode::describe(false), QString("горизонтальный"));
        QCOMPARE(LayoutMode::follow_label(true), QString("За устройством"));
        QCOMPARE(LayoutMode::follow_label(false), QString("Только горизонтально"));
    }

    void sizes_data()
    {
        QTest::addColumn<bool>("portrait");
        QTest::addColumn<QSize>("base");
        QTest::addColumn<int>("screen_pad");
        QTest::addColumn<int>("card_pad");
        QTest::addColumn<int>("title_font");
        QTest::addColumn<int>("cover_size");
        QTest::addColumn<int>("row_height");
        QTest::newRow("portrait") << true << QSize(720, 1280) << 14 << 12 << 26 << 72 << 96;
        QTest::newRow("landscape") << false << QSize(1280, 720) << 24 << 16 << 34 << 88 << 112;
    }
    void sizes()
    {
        QFETCH(bool, portrait);
        QFETCH(QSize, base);
        QCOMPARE(LayoutMode::base_for(portrait), base);
        // QTEST compares with the named column of the current row, so these columns need no
        // QFETCH, but the text must match the column name exactly.
        QTEST(LayoutMode::screen_pad(portrait), "screen_pad");
        QTEST(LayoutMode::card_pad(portrait), "card_pad");
        QTEST(LayoutMode::title_font(portrait), "title_font");
        QTEST(LayoutMode::cover_size(portrait), "cover_size");
        QTEST(LayoutMode::row_height(portrait), "row_height");
    }

    void headset_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<bool>("headset");
        QTest::newRow("quest 3s") << "Quest 3S" << "" << true;
        // Marks are searched for inside the text, not as whole words, so a longer word that
        // contains one counts as well.
        QTest::newRow("mark inside a word") << "Metamorph X" << "" << true;
        // The model says nothing here; the manufacturer alone is enough for a match.
        QTest::newRow("manufacturer counts") << "A7" << "Oculus" << true;
        QTest::newRow("pico") << "PICO 4" << "ByteDance" << true;
        QTest::newRow("phone") << "Pixel 8" << "Google" << false;
        QTest::newRow("nothing reported") << "" << "" << false;
    }
    void headset()
    {
        QFETCH(QString, model);
        QFETCH(QString, manufacturer);
        QTEST(LayoutMode::looks_like_headset(model, manufacturer), "headset");
    }

    // Following needs a mobile device whose model does not look like a headset. A desktop is
    // refused whatever its model says.
    void follow_device_data()
    {
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<bool>("may_follow");
        QTest::newRow("desktop") << false << "" << "" << false;
        QTest::newRow("desktop named like a phone") << false << "Pixel 8" << "" << false;
        QTest::newRow("phone") << true << "Pixel 8" << "Google" << true;
        // An empty model does not count as a headset, so the phone may follow, although the
        // headset rows above accept this manufacturer as a mark.
        QTest::newRow("phone without model") << true << "" << "Oculus" << true;
        QTest::newRow("headset") << true << "Quest 3" << "" << false;
        // Only the model decides: the manufacturer is not consulted.
        QTest::newRow("headset maker, plain model") << true << "Eureka" << "Oculus" << true;
    }
    void follow_device()
    {
        QFETCH(bool, mobile);
        QFETCH(QString, model);
        QFETCH(QString, manufacturer);
        QFETCH(bool, may_follow);
        auto device = std::make_shared<FakeDeviceInfo>();
        device->mobile = mobile;
        device->device_model = model;
        device->device_manufacturer = manufacturer;
        // can_follow_device() takes no arguments and asks the current device, so the fake must be
        // filled in and installed before the call.
        DeviceInfo::set_current(device);
        QCOMPARE(LayoutMode::can_follow_device(), may_follow);
    }

    // When following is on, the sensor turns the screen; otherwise it is held in landscape.
    void orientation()
    {
        QCOMPARE(LayoutMode::screen_orientation(true), DeviceInfo::Orientation::Sensor);
        QCOMPARE(LayoutMode::screen_orientation(false), DeviceInfo::Orientation::Landscape);
    }
};

QTEST_MAIN(LayoutModeTest)
#include "layout_mode_test.moc"
