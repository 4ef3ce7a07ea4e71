// What telm_oper_logicaldrive.cpp offers the rest of the controller model: hiding a logical drive
// from the host's BIOS and showing it again.
#pragma once

#include "ppavl_export.h"
#include "ppavl_types.h"
#include "ptelm_cda.h"

PN_EXTERN_C_BEGIN

// Hide a logical drive from the host's BIOS, or show it again; the host is asked to rescan either way.
VK_BOOL _VK_HideLogicalDrive(PCDA cda, VK_WORD ld_number);
VK_BOOL _VK_UnhideLogicalDrive(PCDA cda, VK_WORD ld_number);

PN_EXTERN_C_END
