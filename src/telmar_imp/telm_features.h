// What telm_features.cpp offers the rest of the controller model: the feature-page reply's walk and
// its wholeness test.
#pragma once

#include "ppavl_export.h"
#include "ppavl_types.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Walks a feature-page reply (`reply_size` bytes received, starting header included) into `pages`,
// which it zeroes first.
void _VK_ParseFeaturePages(const VK_BYTE* reply, VK_DWORD reply_size, PSENSE_FEATURE_PAGES pages);
// Whether a feature-page reply of which `arrived` of `asked` bytes came back is whole: every byte
// arrived, or the header arrived with every page byte its total length counts.
bool _VK_FeaturePagesWhole(const VK_BYTE* reply, VK_DWORD arrived, VK_DWORD asked);

PN_EXTERN_C_END

namespace telmar {

// Whether the capability predicates' kFalse/0 may stand for "could not be asked" rather than "not
// supported": IDENTIFY could not be read, or the controller offers feature pages that could not be
// loaded. A check that would let something through because a feature is absent refuses then.
bool CapabilitiesUnread(PCDA cda);

// Whether every question put to the feature pages since it was made found them read. A reading that
// only the pages explain is derived from them when it is needed; a record (a logical drive's
// configuration, a drive's identify record, the array model) whose derivation asked while they could
// not be read is not kept, so no such reading comes from unread pages, and the record is derived
// again, from the pages, by the next call that reads them. The caller holds the lock.
class PageAnswers {
public:
    explicit PageAnswers(PCDA cda);
    bool AllAnswered() const;

private:
    PCDA cda_;
    VK_DWORD unanswered_at_start_;
};

// Asks `question` of the pages without counting an unanswered one against the derivation it is asked
// in: only for a choice whose unread answer leaves the record true. The caller holds the lock.
template <typename Question> auto AskAside(PCDA cda, Question question) {
    const VK_DWORD unanswered = _VK_CDA(cda)->unanswered_page_questions;
    const auto answer = question();
    _VK_CDA(cda)->unanswered_page_questions = unanswered;
    return answer;
}

} // namespace telmar
