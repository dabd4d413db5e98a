// The shared library of the sync engine: diagnostics, the mutex guard, the
// settings record, the bandwidth limiter and progress record, the error
// registry, file utilities, the content hash and the exclusion rules.
#pragma once

#include "bandwidth_limiter.h"
#include "content_hash.h"
#include "diag.h"
#include "error_manager.h"
#include "exclusion.h"
#include "file_util.h"
#include "lock.h"
#include "onedrive_setting.h"
