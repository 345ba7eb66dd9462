// Parcel layout, byte for byte, and reads past the end.
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace android;

namespace {

std::vector<uint8_t> bytesOf(const Parcel& p) { return std::vector<uint8_t>(p.data(), p.data() + p.dataSize()); }

// Little-endian words and UTF-16 text as the expected images are written.
struct Bytes {
    std::vector<uint8_t> b;
    // Shifting makes the byte order independent of the host: w(0x100) appends 00 01 00 00.
    Bytes& w(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Handles ASCII only, as each character gets a zero high byte. Terminator and padding are not
    // added; the cases spell them out with raw.
    Bytes& u16(const char* s) {
        for (; *s; ++s) {
            b.push_back(static_cast<uint8_t>(*s));
            b.push_back(0);
        }
        return *this;
    }
    Bytes& raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
};

// One row of the layout table: write fills an empty parcel, and expected is the exact image,
// padding included.
struct LayoutCase {
    const char* name;
    std::function<void(Parcel&)> write;
    std::vector<uint8_t> expected;
};

TEST(ParcelLayout, MatchesTheBinderProtocol) {
    // Strings are stored as a length word in characters, the text, a terminator, then zeros up to
    // a multiple of 4. "abc" and its zero fill one word, while "abcd" needs 5 bytes and takes 8.
    // An empty String8 is the length word alone.
    const LayoutCase cases[] = {
        {"token zelto.ITvManager", [](Parcel& p) { p.writeInterfaceToken(String16("zelto.ITvManager")); },
         Bytes().w(0x100).w(16).u16("zelto.ITvManager").raw({0, 0, 0, 0}).b},
        {"token media.resourcemanager",
         [](Parcel& p) { p.writeInterfaceToken(String16("media.resourcemanager")); },
         Bytes().w(0x100).w(21).u16("media.resourcemanager").raw({0, 0}).b},
        {"token android.hardware.IHtvResourceManagerClient",
         [](Parcel& p) { p.writeInterfaceToken(String16("android.hardware.IHtvResourceManagerClient")); },
         Bytes().w(0x100).w(42).u16("android.hardware.IHtvResourceManagerClient").raw({0, 0, 0, 0}).b},
        {"String8 empty", [](Parcel& p) { p.writeString8(String8("")); }, Bytes().w(0).b},
        {"String8 abc", [](Parcel& p) { p.writeString8(String8("abc")); }, Bytes().w(3).raw({'a', 'b', 'c', 0}).b},
        {"String8 abcd", [](Parcel& p) { p.writeString8(String8("abcd")); },
         Bytes().w(4).raw({'a', 'b', 'c', 'd', 0, 0, 0, 0}).b},
        {"int32 -2", [](Parcel& p) { p.writeInt32(-2); }, Bytes().w(0xfffffffe).b},
        {"int64", [](Parcel& p) { p.writeInt64(0x0102030405060708LL); }, Bytes().w(0x05060708).w(0x01020304).b},
        {"raw 4", [](Parcel& p) { const uint8_t v[4] = {0, 0, 3, 1}; p.write(v, 4); }, Bytes().raw({0, 0, 3, 1}).b},
        {"raw 16",
         [](Parcel& p) {
             // Sixteen different bytes, a0 to af, so a swapped or lost byte is visible in the four
             // expected words.
             uint8_t v[16];
             for (int i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(0xa0 + i);
             p.write(v, 16);
         },
         Bytes().w(0xa3a2a1a0).w(0xa7a6a5a4).w(0xabaaa9a8).w(0xafaeadac).b},
        {"raw 3 padded", [](Parcel& p) { const uint8_t v[3] = {1, 2, 3}; p.write(v, 3); }, Bytes().raw({1, 2, 3, 0}).b},
        {"null binder", [](Parcel& p) { p.writeStrongBinder(nullptr); }, Bytes().w(0x73622a85).w(0x17f).w(0).w(0).b},
    };
    // Sizes of the first three cases, so new cases belong after them. For 16 characters: 4 + 4 +
    // 32 + 2 = 42, rounded up to 44. For 21 the sum is exactly 52, and for 42 it is 94, rounded up
    // to 96.
    const size_t tokenSizes[] = {44, 52, 96};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const LayoutCase& c = cases[i];
        Parcel p;
        c.write(p);
        EXPECT_EQ(bytesOf(p), c.expected) << c.name;
        if (i < 3) {
            EXPECT_EQ(p.dataSize(), tokenSizes[i]) << c.name;
        }
    }
}

TEST(ParcelLayout, NullBinderIsNoObject) {
    Parcel p;
    p.writeStrongBinder(nullptr);
    // A null binder takes its 16 bytes in the data but gets no entry in the object table, unlike a
    // real one.
    EXPECT_EQ(p.objectsCount(), 0u);
    p.setDataPosition(0);
    EXPECT_EQ(p.readStrongBinder(), nullptr);
}

TEST(ParcelRead, RoundTripsAndPastTheEnd) {
    Parcel p;
    p.writeInterfaceToken(String16("zelto.ITvManager"));
    p.writeInt32(-7);
    p.writeInt64(-9);
    p.writeString8(String8("abc"));
    p.writeString8(String8(""));
    p.writeString16(String16("xy"));
    p.setDataPosition(0);
    // enforceInterface consumes the token, so the next read starts at -7. Values carry no type
    // marks and must be read in the order they were written.
    EXPECT_TRUE(p.enforceInterface(String16("zelto.ITvManager")));
    EXPECT_EQ(p.readInt32(), -7);
    EXPECT_EQ(p.readInt64(), -9);
    EXPECT_EQ(p.readString8(), String8("abc"));
    EXPECT_EQ(p.readString8(), String8(""));
    EXPECT_EQ(p.readString16(), String16("xy"));
    // Past the end: zero values.
    EXPECT_EQ(p.readInt32(), 0);
    EXPECT_EQ(p.readInt64(), 0);
    EXPECT_EQ(p.readString8(), String8(""));
    EXPECT_EQ(p.readString16(), String16(""));
    EXPECT_EQ(p.readStrongBinder(), nullptr);
    // A raw read reports failure by its status, and the nines show that the buffer was not cleared
    // or filled.
    uint8_t block[4] = {9, 9, 9, 9};
    EXPECT_EQ(p.read(block, 4), NOT_ENOUGH_DATA);
    EXPECT_EQ(block[0], 9);
}

TEST(ParcelRead, ShortRawBlockLeavesDestinationUntouched) {
    Parcel p;
    p.writeInt32(0x11223344);
    p.setDataPosition(0);
    uint8_t rec[8];
    memset(rec, 0x5a, sizeof(rec));
    // Asking for 8 bytes when 4 are left copies nothing, not even the 4 that exist.
    EXPECT_EQ(p.read(rec, sizeof(rec)), NOT_ENOUGH_DATA);
    for (uint8_t b : rec) EXPECT_EQ(b, 0x5a);
    // The failed read did not move the position, so the 4-byte read below still finds the whole
    // word.
    EXPECT_EQ(p.dataPosition(), 0u);
    uint8_t four[4];
    EXPECT_EQ(p.read(four, 4), NO_ERROR);
    // The low byte of 0x11223344 is stored first.
    EXPECT_EQ(four[0], 0x44);
}

TEST(ParcelRead, WrongTokenAndTruncatedString) {
    Parcel p;
    p.writeInterfaceToken(String16("zelto.ITvManager"));
    p.setDataPosition(0);
    // The written name is a prefix of the one asked for, so a comparison that stopped at the
    // shorter length would wrongly accept it.
    EXPECT_FALSE(p.enforceInterface(String16("zelto.ITvManagerClient")));

    // A String8 whose length word claims more than the parcel holds.
    Parcel q;
    // Claims 1000 characters with only 4 bytes behind it; the read must check the length against
    // what is left.
    q.writeInt32(1000);
    q.writeInt32(0x41414141);
    q.setDataPosition(0);
    EXPECT_EQ(q.readString8(), String8(""));
}

TEST(ParcelRead, HandleWrittenAsPlainDataIsNoBinder) {
    Parcel p;
    // Four words shaped like a flattened handle. Plain write makes no entry in the object table,
    // and readStrongBinder accepts only recorded objects, so bytes alone cannot name a handle.
    const uint32_t forged[4] = {0x73682a85, 0x17f, 5, 0};
    p.write(forged, sizeof(forged));
    p.setDataPosition(0);
    EXPECT_EQ(p.readStrongBinder(), nullptr);
}

TEST(ParcelRead, ShortString16LengthLeavesPositionInside) {
    // Fewer than 4 bytes left: the length cannot be read, so the position
    // stays where it was, inside the data.
    for (size_t left = 0; left < 4; ++left) {
        Parcel p;
        p.writeInt32(7);
        // Leaves 0 to 3 bytes after position 4.
        p.setDataSize(4 + left);
        p.setDataPosition(4);
        // Starts at 99 so that the check below proves the failed read sets it to 0.
        size_t len = 99;
        EXPECT_EQ(p.readString16Inplace(&len), nullptr) << left;
        EXPECT_EQ(len, 0u) << left;
        EXPECT_EQ(p.dataPosition(), 4u) << left;
        EXPECT_LE(p.dataPosition(), p.dataSize()) << left;
    }
}

// Parcels whose data position is 1 (not a multiple of 4), reached through an
// odd-length appendFrom, with an object written there.
TEST(ParcelObjects, UnalignedObjectIsNotRead) {
    Parcel odd;
    const uint8_t one = 0x5a;
    // write pads this single byte to a full word, but appendFrom copies exactly the one byte asked
    // for, which leaves the position of p at 1.
    odd.write(&one, 1);
    sp<BBinder> b = new BBinder();
    for (bool null : {true, false}) {
        Parcel p;
        ASSERT_EQ(p.appendFrom(&odd, 0, 1), NO_ERROR);
        ASSERT_EQ(p.dataPosition(), 1u);
        p.writeStrongBinder(null ? sp<IBinder>() : sp<IBinder>(b));
        p.setDataPosition(1);
        // For the null binder readStrongBinder returns nullptr in any case, so readObject and the
        // unmoved position are what show the refusal.
        EXPECT_EQ(p.readObject(false), nullptr) << null;
        EXPECT_EQ(p.dataPosition(), 1u) << null;
        EXPECT_EQ(p.readStrongBinder(), nullptr) << null;
        EXPECT_EQ(p.dataPosition(), 1u) << null;
    }
}

TEST(ParcelObjects, LocalBinderInProcessComesBackAsItself) {
    sp<BBinder> b = new BBinder();
    Parcel p;
    p.writeStrongBinder(b);
    // Unlike a null binder, a real one is recorded as an object, which is what lets the read
    // accept it. As the parcel never leaves the process, the result is b itself and not a proxy.
    EXPECT_EQ(p.objectsCount(), 1u);
    p.setDataPosition(0);
    EXPECT_EQ(p.readStrongBinder().get(), b.get());
}

}  // namespace
