// Internals the configuration-editing files share: workers behind the public functions that other
// editing files call under the data area's lock.
#pragma once

#include <cstring>
#include <functional>
#include <type_traits>

#include "ppavl_debug.h"
#include "telm_config_array.h"
#include "telm_config_commit.h"
#include "telm_config_controller_settings.h"
#include "telm_config_direct.h"
#include "telm_config_editable.h"
#include "telm_config_encryption.h"
#include "telm_config_geometry.h"
#include "telm_config_live_array.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_physicaldrive.h"
#include "telm_config_sed_encryption.h"
#include "telm_encryption_requests.h"
