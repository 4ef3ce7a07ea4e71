/* Reaches the blocks of controller 1's first logical drive through the libraries' C API: its
 * descriptor from the controller's list of logical drives and one built from its number alone, a
 * block written through one and read back through the other, then the block put back as it was.
 * Run it as root; on a machine without controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/mirror_two_unassigned.json -- ./logical_drive_blocks
 * It writes to the drive: on a real one, run it only on a drive whose data may be lost, for a crash
 * between the write and the put back would leave the test block there. It prints each step and
 * exits 0 only when the block read back is the one written and the original went back.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_common.h"
#include "ppavl_commands.h"
#include "ppavl_reportluns.h"

/* Block `lba` of the drive `device` addresses, in or out of `block`; the size is whole blocks. */
static int transfer(DeviceDescriptor device, EnTransferType direction, VK_UINT64 lba, VK_UINT8* block,
                    VK_UINT32 size, VK_UINT16 block_size) {
    IORequest request;
    memset(&request, 0, sizeof request);
    request.transfer_type = direction;
    request.lba_offset = lba;
    request.io_buffer = block;
    request.io_buffer_size = size;
    request.block_size_in_bytes = block_size;
    return PN_ExecuteIORequest(device, &request) == eCOMMAND_STATUS_OK;
}

/* The listed descriptor of logical drive `ld`, a copy the caller destroys, or NULL. */
static DeviceDescriptor listed_descriptor(DeviceDescriptor controller, VK_WORD ld) {
    DeviceDescriptor found = NULL;
    DeviceDescriptorList list = PN_CreateAllLogicalDeviceDescriptorList(controller);
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    for (; found == NULL && !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
        DeviceDescriptor d = PN_GetDeviceListItemAt(it);
        VK_WORD number = kInvalidLDNumber;
        if (PN_GetDeviceSystemProperty(d, kDevicePropertyDeviceNumber, &number, sizeof number) == 0 &&
            number == ld) {
            found = PN_CopyDeviceDescriptor(d);
        }
    }
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);
    return found;
}

static int write_and_read_back(DeviceDescriptor listed, DeviceDescriptor single, VK_UINT64 lba,
                               VK_UINT16 block_size) {
    VK_UINT8* original = malloc(block_size);
    VK_UINT8* written = malloc((size_t)block_size + 88);
    VK_UINT8* back = malloc(block_size);
    int ok = 0;
    if (original == NULL || written == NULL || back == NULL) {
        printf("no memory\n");
    } else if (!transfer(listed, eDATA_TRANSFER_IN, lba, original, block_size, block_size)) {
        printf("read block %llu through the listed descriptor: failed\n", (unsigned long long)lba);
    } else {
        memset(written, 0, (size_t)block_size + 88);
        for (size_t i = 0; i < block_size; ++i) {
            written[i] = (VK_UINT8)(0x5A ^ i);
        }
        /* Only whole blocks move: one block and 88 bytes is refused before anything is sent. */
        printf("write of %u bytes: %s\n", (unsigned)block_size + 88,
               transfer(single, eDATA_TRANSFER_OUT, lba, written, (VK_UINT32)block_size + 88, block_size)
                   ? "done"
                   : "refused");
        if (!transfer(single, eDATA_TRANSFER_OUT, lba, written, block_size, block_size)) {
            printf("write block %llu through the single descriptor: failed\n", (unsigned long long)lba);
        } else {
            int same = transfer(listed, eDATA_TRANSFER_IN, lba, back, block_size, block_size) &&
                       memcmp(back, written, block_size) == 0;
            printf("block %llu written through the single descriptor, read back through the listed "
                   "one: %s\n",
                   (unsigned long long)lba, same ? "the same" : "different");
            int restored = transfer(single, eDATA_TRANSFER_OUT, lba, original, block_size, block_size) &&
                           transfer(listed, eDATA_TRANSFER_IN, lba, back, block_size, block_size) &&
                           memcmp(back, original, block_size) == 0;
            printf("original block put back: %s\n", restored ? "yes" : "no");
            ok = same && restored;
        }
    }
    free(back);
    free(written);
    free(original);
    return ok;
}

static int reach_blocks(PCDA cda) {
    VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber);
    if (ld == kInvalidLDNumber) {
        printf("no logical drive\n");
        return 1;
    }
    VK_QWORD blocks = VK_GetLogicalDriveSize(cda, ld, kLogicalDriveSizeBlocks);
    VK_QWORD block_size = VK_GetLogicalDriveSize(cda, ld, kLogicalDriveBlockSizeBytes);
    printf("logical drive %u: %llu blocks of %llu bytes\n", (unsigned)ld, (unsigned long long)blocks,
           (unsigned long long)block_size);
    /* A block size the controller did not give, or one no request can state, is no block size. */
    if (block_size == 0 || block_size > 0xFFFF || blocks == 0) {
        printf("block size or drive size unknown\n");
        return 1;
    }

    DeviceDescriptor controller = VK_GetControllerDeviceDescriptor(cda);
    DeviceDescriptor listed = listed_descriptor(controller, ld);
    DeviceDescriptor single = PN_CreateSingleLogicalDeviceDescriptor(controller, ld);
    int ok = 0;
    if (listed == NULL || single == NULL) {
        printf("descriptors: %s listed, %s built\n", listed != NULL ? "one" : "none",
               single != NULL ? "one" : "none");
    } else {
        ok = PN_GetDeviceDescriptorSize(listed) == PN_GetDeviceDescriptorSize(single) &&
             memcmp(listed, single, PN_GetDeviceDescriptorSize(listed)) == 0;
        printf("descriptor built from the number: %s the listed one\n", ok ? "equals" : "differs from");
        /* A block well inside the drive, away from a partition table at either end. */
        VK_UINT64 lba = blocks > 4096 ? 2048 : blocks / 2;
        ok = write_and_read_back(listed, single, lba, (VK_UINT16)block_size) && ok;
    }
    PN_DestroyDeviceDescriptor(single);
    PN_DestroyDeviceDescriptor(listed);
    return ok ? 0 : 1;
}

int main(void) {
    return example_run_on_controller_1(reach_blocks);
}
