#pragma once

#include "library/download_manager.h"

// Transfer limits short enough for tests on loopback and still long enough
// for a loaded machine.
inline DownloadManager::Timing quick_transfer_timing()
{
    DownloadManager::Timing t;
    t.full_request_timeout = 5.0;
    t.stall_seconds = 0.3;
    t.no_data_seconds = 0.4;
    t.chunk_stall_seconds = 0.3;
    t.chunk_request_timeout = 3.0;
    t.probe_timeout = 1.0;
    t.chunk_retry_pause = 0.02;
    return t;
}
