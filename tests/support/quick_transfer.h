#pragma once

#include <chrono>

#include "library/download_manager.h"

// Transfer limits short enough for tests on loopback and still long enough
// for a loaded machine.
inline DownloadManager::Timing quick_transfer_timing()
{
    using std::chrono::milliseconds;
    DownloadManager::Timing t;
    t.stall_seconds = milliseconds(300);
    t.no_data_seconds = milliseconds(400);
    t.chunk_stall_seconds = milliseconds(300);
    t.probe_timeout = milliseconds(1000);
    t.chunk_retry_pause = milliseconds(20);
    t.chunk_retry_pause_max = milliseconds(80);
    t.no_progress_seconds = milliseconds(3000);
    return t;
}
