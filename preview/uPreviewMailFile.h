// The bytes of a found mail or contact file for its preview, through the
// job's prefetch, and what the readers make of them: shared by the mail and
// contact frames and the probe.
#pragma once

#include <cstdint>
#include <vector>

#include "preview/uPreviewContactRead.h"
#include "preview/uPreviewJob.h"
#include "preview/uPreviewMailGeneral.h"

// Bytes an extensionless file shows its mailbox line in.
constexpr std::int64_t MailboxTestBytes = 8192 + 5;

// The whole file for a mail kind chosen by its extension; false when the
// extension names none, the file is no mailbox (an extensionless file is
// read whole only when its first bytes show one), is above the kind's
// limit, or the job was aborted.
bool ReadMailFileOfJob(TPreviewJob& AJob, TPreviewFileType& AType, std::vector<std::uint8_t>& AData);
// Every message of the file (ReadMailFileOfJob, then the kind's reader).
bool ReadMailsOfJob(TPreviewJob& AJob, TPreviewFileType& AType, std::vector<std::uint8_t>& AData, TMails& AMails);
// The one message of the list thumbnail (the last of a container).
bool ReadThumbnailMailOfJob(TPreviewJob& AJob, TPreviewFileType& AType, TMail& AMail);

// The contacts of a .contact, .vcf or .vcard file; ACardCount: the cards
// found (nameless ones included). False without a contact.
bool ReadContactsOfJob(TPreviewJob& AJob, TContactInfos& AInfos, int& ACardCount);
