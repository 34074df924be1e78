# The Android build of the application, for Qt for Android (Qt 6.4 or later).
# Included by src/CMakeLists.txt only when ANDROID is set, which Qt's Android
# toolchain file does; the desktop build never reads this file.
#
# tundrel_add_android_app(<target> <sources>...)
#   Makes <target> with qt_add_executable (on Android a shared library that
#   androiddeployqt and Gradle pack into an APK, built by the "apk" target)
#   and sets what the package needs: the package sources in android/ (the
#   manifest, the two Java plug-ins and their resources), the ABI arm64-v8a
#   of the Quest, minimum SDK 29 and target SDK 32. The caller links the
#   application's libraries to <target> as on the desktop.
#
# Dependencies come from an Android prefix built with the same NDK (see
# docs/android.md): QCoro, libzip and libmpg123 as static libraries, found
# through CMAKE_PREFIX_PATH / CMAKE_FIND_ROOT_PATH and PKG_CONFIG_LIBDIR, and
# QtKeychain. The credential store needs nothing of its own here: the
# qt6keychain target that tundrel_core already links, built for Android,
# carries QtKeychain's Android backend (the Android keystore), which
# KeychainCredentialStore uses unchanged.
#
# Optional cache variables:
#   TUNDREL_ANDROID_EXTRA_LIBS   shared libraries to pack besides Qt's (a
#                                QtKeychain or libzip built shared)
#   TUNDREL_ANDROID_OPENSSL_ROOT a checkout of KDAB's android_openssl; its
#                                OpenSSL builds are packed so that Qt Network
#                                can speak HTTPS (Qt for Android ships none)

include_guard(GLOBAL)

set(TUNDREL_ANDROID_ABI "arm64-v8a")
set(TUNDREL_ANDROID_MIN_SDK 29)
set(TUNDREL_ANDROID_TARGET_SDK 32)
set(TUNDREL_ANDROID_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}/../android")
cmake_path(NORMAL_PATH TUNDREL_ANDROID_PACKAGE_DIR)

set(TUNDREL_ANDROID_EXTRA_LIBS "" CACHE STRING
    "Shared libraries to pack into the APK besides Qt's own (semicolon-separated paths)")
set(TUNDREL_ANDROID_OPENSSL_ROOT "" CACHE PATH
    "Checkout of KDAB's android_openssl whose libraries are packed for HTTPS")

if(DEFINED ANDROID_ABI AND NOT ANDROID_ABI STREQUAL TUNDREL_ANDROID_ABI)
  message(FATAL_ERROR "tundrel: the Quest build is ${TUNDREL_ANDROID_ABI}; this configuration is ${ANDROID_ABI}. "
                      "Use Qt for Android's android_arm64_v8a kit (see docs/android.md).")
endif()
if(DEFINED ANDROID_PLATFORM_LEVEL AND ANDROID_PLATFORM_LEVEL LESS TUNDREL_ANDROID_MIN_SDK)
  message(WARNING "tundrel: the NDK targets API ${ANDROID_PLATFORM_LEVEL}; pass -DANDROID_PLATFORM=android-${TUNDREL_ANDROID_MIN_SDK}")
endif()

function(tundrel_add_android_app target)
  qt_add_executable(${target} ${ARGN})
  # A version code that grows with the project version: 0.2 gives 2, 1.3 gives 1003.
  math(EXPR version_code "${PROJECT_VERSION_MAJOR} * 1000 + ${PROJECT_VERSION_MINOR}")
  set_target_properties(${target} PROPERTIES
      QT_ANDROID_PACKAGE_SOURCE_DIR "${TUNDREL_ANDROID_PACKAGE_DIR}"
      QT_ANDROID_ABIS "${TUNDREL_ANDROID_ABI}"
      QT_ANDROID_MIN_SDK_VERSION ${TUNDREL_ANDROID_MIN_SDK}
      QT_ANDROID_TARGET_SDK_VERSION ${TUNDREL_ANDROID_TARGET_SDK}
      QT_ANDROID_VERSION_NAME "${PROJECT_VERSION}"
      QT_ANDROID_VERSION_CODE ${version_code})
  # log: the standard output forwarded to the system log; z: the NDK's zlib,
  # which a static libzip needs and its pkg-config file names only privately.
  target_link_libraries(${target} PRIVATE log z)

  set(extra_libs ${TUNDREL_ANDROID_EXTRA_LIBS})
  if(TUNDREL_ANDROID_OPENSSL_ROOT)
    if(NOT EXISTS "${TUNDREL_ANDROID_OPENSSL_ROOT}/android_openssl.cmake")
      message(FATAL_ERROR "tundrel: no android_openssl.cmake in ${TUNDREL_ANDROID_OPENSSL_ROOT}")
    endif()
    include("${TUNDREL_ANDROID_OPENSSL_ROOT}/android_openssl.cmake")
    add_android_openssl_libraries(${target})
  else()
    message(WARNING "tundrel: TUNDREL_ANDROID_OPENSSL_ROOT is not set; the APK will have no OpenSSL and "
                    "every HTTPS request will fail on the device (see docs/android.md)")
  endif()
  if(extra_libs)
    set_property(TARGET ${target} APPEND PROPERTY QT_ANDROID_EXTRA_LIBS ${extra_libs})
  endif()
endfunction()
