/*
 * Checks the desktop implementation of the device interface directly, then the process-wide
 * current device, which can be swapped for a fake and put back. The swapped device is shared
 * state, so the case that changes it has to restore it before it ends.
 */
#include <QGuiApplication>
#include <QtTest>

#include "platform/device_info.h"
#include "platform/fake_device_info.h"

class DeviceInfoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void desktop_answers()
    {
        DesktopDeviceInfo device;
        QVERIFY(!device.is_android());
        QVERIFY(!device.is_mobile());
        QVERIFY(!device.os_name().isEmpty());
        QVERIFY(device.granted_permissions().isEmpty());
        QVERIFY(device.has_all_files_access());
        QVERIFY(!device.request_all_files_access());
        device.set_screen_orientation(DeviceInfo::Orientation::Sensor);  // no-op, must not crash
        const QDateTime now = device.now_utc();
        QCOMPARE(now.timeSpec(), Qt::UTC);
        // The clock is read twice, so the two times may differ a little; the absolute value
        // accepts a small step in either direction.
        QVERIFY(qAbs(now.secsTo(QDateTime::currentDateTimeUtc())) < 5);
    }

    void clipboard_round_trip()
    {
        DesktopDeviceInfo device;
        // Cyrillic letters and guillemets next to ASCII make a lossy 8-bit conversion on the way
        // show up in the comparison.
        device.set_clipboard_text(QStringLiteral("adb push «входящие» /sdcard"));
        QCOMPARE(device.clipboard_text(), QStringLiteral("adb push «входящие» /sdcard"));
    }

    void current_can_be_replaced_and_restored()
    {
        QVERIFY(!DeviceInfo::current().is_android());
        auto fake = std::make_shared<FakeDeviceInfo>();
        fake->android = true;
        fake->mobile = true;
        fake->device_model = QStringLiteral("Quest 3S");
        // The test keeps its own shared pointer, so it can read what the fake recorded and change
        // its permissions after installation.
        DeviceInfo::set_current(fake);
        QVERIFY(DeviceInfo::current().is_android());
        QCOMPARE(DeviceInfo::current().model(), QStringLiteral("Quest 3S"));
        QVERIFY(!DeviceInfo::current().has_all_files_access());
        QVERIFY(DeviceInfo::current().request_all_files_access());
        QCOMPARE(fake->requested_permissions, QStringList{QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION)});
        // The request was only recorded above; appending the permission plays the part of the user
        // granting it.
        fake->permissions.append(QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION));
        QVERIFY(DeviceInfo::current().has_all_files_access());
        DeviceInfo::current().set_screen_orientation(DeviceInfo::Orientation::Landscape);
        QCOMPARE(fake->orientations, QList<DeviceInfo::Orientation>{DeviceInfo::Orientation::Landscape});

        // Null brings back a non-Android device. Without it the fake would stay in force after
        // this case.
        DeviceInfo::set_current(nullptr);
        QVERIFY(!DeviceInfo::current().is_android());
    }
};

// A GUI application, so the clipboard is the real one (offscreen under CTest).
QTEST_MAIN(DeviceInfoTest)
#include "device_info_test.moc"
