// Small set types over scoped enumerations. Member n is bit n, so a set
// stored in a file keeps the on-disk bit numbering.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// Keeps the whole set in one integer of type Bits, so combining and comparing sets are single
// integer operations. Has, Include and Exclude take their mask from Bit, while FromBits and the
// operators work on the raw value.
template <typename E, typename Bits = std::uint16_t>
class TEnumSet {
    static_assert(std::is_enum_v<E>, "TEnumSet needs an enumeration");

public:
    using bits_type = Bits;

    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> members)
    {
        for (E m : members)
            Include(m);
    }

    // Bits that match no enumerator are kept: they come back from ToBits, make Empty false and
    // count in ==.
    static constexpr TEnumSet FromBits(Bits bits)
    {
        TEnumSet s;
        s.FBits = bits;
        return s;
    }

    constexpr bool Has(E m) const { return (FBits & Bit(m)) != 0; }
    constexpr TEnumSet& Include(E m)
    {
        FBits = static_cast<Bits>(FBits | Bit(m));
        return *this;
    }
    constexpr TEnumSet& Exclude(E m)
    {
        FBits = static_cast<Bits>(FBits & ~Bit(m));
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr Bits ToBits() const { return FBits; }
    constexpr void Clear() { FBits = 0; }

    constexpr TEnumSet operator+(TEnumSet o) const { return FromBits(static_cast<Bits>(FBits | o.FBits)); }
    // Difference: 0b0111 - 0b0101 gives 0b0010.
    constexpr TEnumSet operator-(TEnumSet o) const { return FromBits(static_cast<Bits>(FBits & ~o.FBits)); }
    constexpr TEnumSet operator*(TEnumSet o) const { return FromBits(static_cast<Bits>(FBits & o.FBits)); }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    static constexpr Bits Bit(E m)
    {
        const auto n = static_cast<unsigned>(m);
        // A number beyond the width gives an empty mask: with 16 bits, member 3 gives 8 but member
        // 16 gives 0, so Include changes nothing and Has returns false.
        return n < sizeof(Bits) * 8 ? static_cast<Bits>(Bits{1} << n) : Bits{0};
    }
    Bits FBits = 0;
};
