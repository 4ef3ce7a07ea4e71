// The write rule's entry points: the controller's write lock, the fresh read a writer's check rests
// on, and the descriptors it keeps alive for callers that still hold them.
#ifndef TELM_CDA_WRITE_RULE_H
#define TELM_CDA_WRITE_RULE_H

#include <cstddef>
#include <initializer_list>

#include "telm_private.h"

namespace telmar::write_rule {

// Holds the process's write lock of the data area's controller (one per controller, keyed by its
// device path, shared by every data area of the process on that controller) for a scope, unless a
// guard of the same area is already held on this thread: a nested writer is a step of the operation
// that holds it. Taken before the data area's lock, never after it. The outermost hold is a write
// scope: a re-initialisation inside it keeps the descriptors the records held alive, and Finish,
// under the data area's lock, frees them only when the controller took a request of the scope that
// changes it (ChangesController).
class ControllerHold {
public:
    explicit ControllerHold(PCDA cda);
    ~ControllerHold();
    ControllerHold(const ControllerHold&) = delete;
    ControllerHold& operator=(const ControllerHold&) = delete;
    void Finish();

private:
    PCDA cda_ = nullptr;
    void* mutex_ = nullptr;
};

// Whether this thread holds the write lock of the controller `controller` (a controller descriptor)
// addresses.
bool Held(DeviceDescriptor controller);

// Makes the data area's picture the controller's as it is now, at a writer's outermost entry. Without
// `prove` the whole picture is read again. With it a proof runs first: the logical-drive
// count, every logical drive's configuration and status, and the identity of each of the `count`
// named drives and of every drive of the named array (`array`, 0xFFFF for none: its data, spare,
// failed and transient drives as the picture holds them), read now, equal what the picture holds; then only
// the controller-level facts are dropped (each read again when the check asks it), and the records a caller
// holds stay. Any difference, or a picture never built, reads the whole picture again. Descriptors the
// records held are kept alive either way, until a call that ends them.
void Refresh(PCDA cda, bool prove, VK_WORD array, const VK_WORD* drives, size_t count);

// Whether the library's `request` changes the controller: its configuration, settings, encryption or
// managed-SED state. Asked by the send check and by the mark that lets a write end handles, so the two
// never disagree. A read never does, nor does a password check, nor any other request that changes
// nothing (the table is recorded in docs/wire-decisions.md).
bool ChangesController(const BMICRequest& request);

// `request` was answered GOOD: when it changes the controller, the write scope holding its controller
// changed it.
void NoteWriteTaken(DeviceDescriptor controller, const BMICRequest& request);

// Where a re-initialisation leaves the descriptors of the records: kept alive in a write scope of the
// data area (until the scope ends having changed the controller, or a call that ends them), else freed
// with every descriptor kept alive before.
void ReleaseHandles(_CDA* c);

// A request that changes the controller, sent by an operation of the library (a guard of some data
// area held on this thread) without the write lock of its controller, broke the rule: logged at level
// 1 as a failed assertion, so that a writer that forgot the rule fails its tests.
void CheckWriteSend(DeviceDescriptor controller, const BMICRequest& request);

// Frees the descriptors earlier fresh reads kept alive; the calls that end handles call it.
void FreeRetired(_CDA* c);

// The kind of record a descriptor stands in.
enum class HandleRecord : VK_BYTE { kPhysicalDevice, kLogicalDrive };

// The descriptor a record (`record`, device `number`) takes back for `listed`, the descriptor the host
// lists for the device now: one a fresh read set aside from the same record and equal to `listed` byte
// for byte, so that a caller who kept it holds the record's own again and a long-lived caller keeps no
// more descriptors than there are devices. NULL when there is none (the record keeps a new copy); a
// kept one no record takes back (its device left or is now addressed otherwise) stays alive until a
// call that ends handles.
DeviceDescriptor TakeBack(_CDA* c, HandleRecord record, VK_WORD number, DeviceDescriptor listed);

} // namespace telmar::write_rule

// Holds a data area's lock for an operation that writes to the controller, with the process's write
// lock of the controller taken before it. Another caller (a second data area on the same controller,
// another process) may have changed the controller since this area read it, so the outermost entry
// makes the picture the controller's as it is now (telmar::write_rule::Refresh): the check the
// operation repeats under the lock, and the targets it picks, then read the controller as it is now,
// and a picture the other caller changed refuses with nothing sent. An operation that names what it
// rests on (an array and drives, either list possibly empty) gets the proof and keeps an unchanged
// picture; the form that names nothing reads the whole picture again. A guard nested in another of the same
// area on this thread is a step of a larger operation and keeps the picture that operation decided on.
// Read-only paths take CDALock and pay nothing.
class CDAWriteLock {
public:
    explicit CDAWriteLock(PCDA cda) : hold_(cda), guard_(cda) {
        if (guard_.Outermost()) {
            telmar::write_rule::Refresh(cda, false, 0xFFFF, nullptr, 0);
        }
    }
    CDAWriteLock(PCDA cda, std::initializer_list<VK_WORD> rests_on) : CDAWriteLock(cda, 0xFFFF, rests_on) {}
    CDAWriteLock(PCDA cda, VK_WORD array, std::initializer_list<VK_WORD> rests_on) : hold_(cda), guard_(cda) {
        if (guard_.Outermost()) {
            telmar::write_rule::Refresh(cda, true, array, rests_on.begin(), rests_on.size());
        }
    }
    ~CDAWriteLock() { hold_.Finish(); }
    CDAWriteLock(const CDAWriteLock&) = delete;
    CDAWriteLock& operator=(const CDAWriteLock&) = delete;

private:
    telmar::write_rule::ControllerHold hold_;
    CDALock guard_;
};

// The lock of a configuration commit: the controller's write lock and the data area's lock; the
// commit's own out-of-sync proof decides whether its picture still holds. A write that rests on
// nothing the picture holds (the clock) takes it too, and reads nothing.
class CDACommitLock {
public:
    explicit CDACommitLock(PCDA cda) : hold_(cda), guard_(cda) {}
    ~CDACommitLock() { hold_.Finish(); }
    CDACommitLock(const CDACommitLock&) = delete;
    CDACommitLock& operator=(const CDACommitLock&) = delete;

private:
    telmar::write_rule::ControllerHold hold_;
    CDALock guard_;
};

#endif
