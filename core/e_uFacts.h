// A volume's file-system record as text, field by field: what the probe's
// facts command prints, so that tests can hold a record against the file
// system's own tools (dumpe2fs, xfs_db, fsstat...). Each analyser row lists
// its own record's fields through a TFactWriter, in declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "e_uDriveInfo.h"

struct TFact {
    std::string Field;  // "BlockSize", "Journal.Inode", "Volumes[0].VolumeName"
    std::string Value;  // unescaped text
};
using TFactList = std::vector<TFact>;

// "YYYY-MM-DD HH:MM:SS" rounded to the nearest second, "-" for 0 and for
// values that are no date.
std::string FactDateTimeText(TDateTime AValue);

// Appends facts to a list under a prefix. Numbers are decimal, Booleans 0/1,
// date-times "YYYY-MM-DD HH:MM:SS" as the record holds them ("-" for 0),
// UUIDs 32 lower-case hexadecimal digits, text as it is.
class TFactWriter {
public:
    explicit TFactWriter(TFactList& AList, std::string APrefix = {}) : FList(&AList), FPrefix(std::move(APrefix)) {}

    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void Number(const std::string& AField, T AValue)
    {
        Add(AField, std::to_string(AValue));
    }
    // Enumerations by their underlying value.
    template <typename T>
        requires std::is_enum_v<T>
    void Number(const std::string& AField, T AValue)
    {
        Number(AField, static_cast<std::underlying_type_t<T>>(AValue));
    }
    void Flag(const std::string& AField, bool AValue) { Add(AField, AValue ? "1" : "0"); }
    void DateTime(const std::string& AField, TDateTime AValue) { Add(AField, FactDateTimeText(AValue)); }
    void UUID(const std::string& AField, const TUUID& AValue);
    void Text(const std::string& AField, const std::string& AValue) { Add(AField, AValue); }

    // A writer for a nested record ("Journal.") or an array element ("Groups[3].").
    TFactWriter Nested(const std::string& AField) const { return TFactWriter(*FList, FPrefix + AField + "."); }
    TFactWriter Element(const std::string& AField, std::size_t AIndex) const
    {
        return TFactWriter(*FList, FPrefix + AField + "[" + std::to_string(AIndex) + "].");
    }

private:
    void Add(const std::string& AField, std::string AValue) { FList->push_back({FPrefix + AField, std::move(AValue)}); }
    TFactList* FList;
    std::string FPrefix;
};
