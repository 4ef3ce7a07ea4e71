// What telm_encryption.cpp offers the rest of the controller model beside the status words
// (telm_encryption_status.h): the express-local recovery question and the foreign-SED test of an array.
#pragma once

#include "ppavl_export.h"
#include "ppavl_types.h"
#include "ptelm_cda.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Whether the array of `ld_record` holds an owned foreign self-encrypting drive.
VK_BOOL __VK_IsLogicalDriveArraySEDForeign(PCDA cda, LogicalDriveRecord* ld_record);

PN_EXTERN_C_END

// The recovery question that marks express-local encryption: 255 printable characters and a NUL.
extern const char kControllerEncryptionExpressModeQuestion[256];
