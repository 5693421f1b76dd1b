/*
 * Fetches the bytes of a mail or contact file through a preview job and hands them to the matching
 * reader. ReadMailFileOfJob picks the mail kind by extension and loads the file; ReadMailsOfJob
 * and ReadThumbnailMailOfJob build on it and switch on that kind, while ReadContactsOfJob does its
 * own loading. The job's abort flag is asked between the steps and passed to the mail readers as a
 * callback.
 */
#include "preview/uPreviewMailFile.h"

bool ReadMailFileOfJob(TPreviewJob& AJob, TPreviewFileType& AType, std::vector<std::uint8_t>& AData)
{
    try {
        // AType is set before the first check, so the caller learns the kind even when loading
        // then fails.
        AType = MailFileTypeOfExtension(GetPreviewExtension(AJob.FileName));
        if (AType == TPreviewFileType::ftUnknown || AJob.Aborted())
            return false;
        if (AType == TPreviewFileType::ftThunderbird) {
            if (!AJob.Prefill(0, MailboxTestBytes) || AJob.Aborted() || !PreviewMailThunderbird.IsMailbox(AJob.Data))
                return false;
        }
        // A cut file is refused as a whole rather than shown in part.
        if (!AJob.Prefill(0, 0) || AJob.Aborted() || AJob.Truncated)
            return false;
        // The bytes go to the caller, who needs them later: attachments are cut out of them by the
        // positions kept in each mail. The clear() puts the moved-from vector into a known empty
        // state.
        AData = std::move(AJob.Data);
        AJob.Data.clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool ReadMailsOfJob(TPreviewJob& AJob, TPreviewFileType& AType, std::vector<std::uint8_t>& AData, TMails& AMails)
{
    if (!ReadMailFileOfJob(AJob, AType, AData))
        return false;
    const TMailAborted aborted = [&AJob] { return AJob.Aborted(); };
    switch (AType) {
    case TPreviewFileType::ftSingleMail: PreviewMailSingle.PreviewFile(AData, AMails, aborted); break;
    case TPreviewFileType::ftTheBatTBN: PreviewMailTBN.PreviewFile(AData, AMails, aborted); break;
    case TPreviewFileType::ftTheBatTBB: PreviewMailTBB.PreviewFile(AData, AMails, aborted); break;
    case TPreviewFileType::ftThunderbird: PreviewMailThunderbird.PreviewFile(AData, AMails, aborted); break;
    case TPreviewFileType::ftUnknown: break;
    }
    // The readers return nothing and append to AMails, so success is judged by the list; it has to
    // be empty on entry for this test to hold.
    return !AMails.empty() && !AJob.Aborted();
}

bool ReadThumbnailMailOfJob(TPreviewJob& AJob, TPreviewFileType& AType, TMail& AMail)
{
    std::vector<std::uint8_t> data;
    if (!ReadMailFileOfJob(AJob, AType, data))
        return false;
    const TMailAborted aborted = [&AJob] { return AJob.Aborted(); };
    bool read = false;
    switch (AType) {
    case TPreviewFileType::ftSingleMail: read = PreviewMailSingle.GetThumbnail(data, AMail, aborted); break;
    case TPreviewFileType::ftTheBatTBN: read = PreviewMailTBN.GetThumbnail(data, AMail, aborted); break;
    case TPreviewFileType::ftTheBatTBB: read = PreviewMailTBB.GetThumbnail(data, AMail, aborted); break;
    case TPreviewFileType::ftThunderbird: read = PreviewMailThunderbird.GetThumbnail(data, AMail, aborted); break;
    case TPreviewFileType::ftUnknown: break;
    }
    return read && !AJob.Aborted();
}

bool ReadContactsOfJob(TPreviewJob& AJob, TContactInfos& AInfos, int& ACardCount)
{
    try {
        ACardCount = 0;
        const std::string ext = GetPreviewExtension(AJob.FileName);
        const bool xml = IsXmlContactExtension(ext);
        if ((!xml && !IsVCardExtension(ext)) || AJob.Aborted())
            return false;
        // A file above the kind's limit comes with no bytes: no contact.
        if (!AJob.Prefill(0, 0) || AJob.Aborted() || AJob.Truncated || AJob.Data.empty())
            return false;
        if (xml) {
            AInfos = ReadContactXmlFile(AJob.Data);
            // The XML form counts as one card when it yields a contact; the vCard reader counts
            // its cards itself.
            ACardCount = AInfos.empty() ? 0 : 1;
        } else
            AInfos = ReadVCardFile(AJob.Data, &ACardCount);
        AJob.Data.clear();
        return !AInfos.empty() && !AJob.Aborted();
    } catch (...) {
        return false;
    }
}
