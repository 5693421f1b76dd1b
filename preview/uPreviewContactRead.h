// Contact files: vCard (.vcf, .vcard; 2.1, 3.0 and 4.0, several cards per
// file) and Windows Contacts XML (.contact), read into one record per
// person. Plain C++ (the safe XML reader, GMime's iconv for charsets), no
// state: any thread may call it. Everything read is hostile: no DTD or
// entity is expanded, no external anything is fetched, a picture path or
// URL written in the file is kept as text and never opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TContactInfo {
    std::string sFormattedName, sNickName, sCompany, sJobTitle;
    std::vector<std::string> sEmails, sPhones, sWorkAddress, sHomeAddress, sUrls;  // an address: one line each
    std::string sNotes;
    std::string sPictureUrl;                 // as written in the file; never opened
    std::vector<std::uint8_t> sPictureValue; // the embedded picture's bytes
};
using TContactInfos = std::vector<TContactInfo>;

// One property line of a card: Name[0] the property name (group prefix
// kept), then its parameters; Value its components in order, where a
// component's escaped line breaks ("\n") make further entries.
struct TVRecord {
    std::vector<std::string> Name;
    std::vector<std::string> Value;
};
using TVRecords = std::vector<TVRecord>;

using TContactBytes = std::span<const std::uint8_t>;

// Cards: each from its "BEGIN:VCARD" (case-sensitive) to the next; a file
// without one is one card.
std::vector<TContactBytes> SplitVCards(TContactBytes AData);
// The property lines of one card, values decoded to UTF-8 (quoted-printable
// where the property says so; the CHARSET named, else UTF-8 for vCard 3.0
// and 4.0, else the ANSI code-page setting); folded lines unfolded.
TVRecords ParseVCardLines(TContactBytes ACard);
TContactInfo MapVCardToContact(const TVRecords& ARecords);
// Every card with a name, in file order; ACardCount: the cards found,
// nameless ones included.
TContactInfos ReadVCardFile(TContactBytes AData, int* ACardCount = nullptr);

// A Windows Contacts file: at most one contact; none for a document that
// does not parse or that holds a DTD.
TContactInfos ReadContactXmlFile(TContactBytes AData);

// Whether a lower-case extension names an XML contact ("contact") or a
// vCard ("vcf", "vcard").
bool IsXmlContactExtension(const std::string& AExtension);
bool IsVCardExtension(const std::string& AExtension);

// Base64 text to bytes; characters outside the alphabet are skipped.
std::vector<std::uint8_t> DecodeBase64Text(std::string_view AText);

// The contacts as records, in the order the preview shows their details:
// {"contact", index, name}, then {"field", index, kind, value} for each
// detail that has a value (kinds nick, company, title, email, phone, work,
// home, url, notes; an address gives a record per line) and last the
// picture: "embedded N bytes" or "built-in". The probe prints these.
std::vector<std::vector<std::string>> ContactRecords(const TContactInfos& AInfos);
