// The catalogue reader on catalogues made by msgfmt, and on damaged ones.
#include "platform/MoFile.h"
#include "Catalogues.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

using pylox::test::CatalogueOptions;
using pylox::test::CompileCatalogue;
using pylox::test::Messages;

namespace {

const Messages kMessages = {
    {"Configurazione", "Configuration"},
    {"&Collega alla scheda", "&Connect to the board"},
    {"Polarita' segnale", "Signalpolarität"},
    {"Riga\nseconda", "Line\nsecond"},
};

// Writes value as four bytes at offset, most significant byte first when bigEndian. For example,
// 0x00020000 written little-endian at offset 4 gives the bytes 00 00 02 00 at offsets 4..7. It
// indexes data directly, so the caller must keep offset + 4 within the array.
void PutWord(QByteArray& data, qsizetype offset, std::uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        data[offset + i] = char((value >> shift) & 0xff);
    }
}

// Every message the reader returns from a damaged catalogue is one of the catalogue's.
void ExpectOnlyTrueTranslations(const QByteArray& data) {
    // A catalogue the reader refuses passes. An accepted one may miss a message, but it must never
    // map a message to a wrong translation.
    const std::optional<TMoFile> file = TMoFile::Parse(data);
    if (!file)
        return;
    for (const auto& [msgid, msgstr] : kMessages) {
        const auto found = file->Find(QByteArray::fromStdString(msgid));
        if (found) {
            EXPECT_EQ(found->toStdString(), msgstr);
        }
    }
}

} // namespace

// The parameter is the endianness name handed to CompileCatalogue, "little" or "big" as
// instantiated below.
class MoFileByteOrder : public testing::TestWithParam<const char*> {};

TEST_P(MoFileByteOrder, FindsEveryMessageOfACatalogueMadeByMsgfmt) {
    CatalogueOptions options;
    options.endianness = GetParam();
    const std::optional<TMoFile> file = TMoFile::Parse(CompileCatalogue(kMessages, options));
    ASSERT_TRUE(file);
    for (const auto& [msgid, msgstr] : kMessages) {
        const auto found = file->Find(QByteArray::fromStdString(msgid));
        ASSERT_TRUE(found) << msgid;
        // The found bytes are decoded as UTF-8 and re-encoded before the comparison, so they must
        // be the expected text in valid UTF-8.
        EXPECT_EQ(QString::fromUtf8(*found).toStdString(), msgstr);
    }
    // A prefix of a real msgid and a change of its case must both miss: lookup is exact, byte for
    // byte.
    EXPECT_FALSE(file->Find("Configurazion"));
    EXPECT_FALSE(file->Find("configurazione"));
    EXPECT_TRUE(file->IsUtf8());
    EXPECT_TRUE(file->Header().contains("Content-Type: text/plain; charset=UTF-8"));
}

// The name generator turns each parameter into the test name's suffix, so a failure names the byte
// order it happened in.
INSTANTIATE_TEST_SUITE_P(Endianness, MoFileByteOrder, testing::Values("little", "big"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

TEST(MoFile, CharsetIsComparedWithoutRegardToCase) {
    struct Case {
        std::string contentType;
        bool utf8;
    };
    // An upper-case label or value still counts as UTF-8. Another charset does not, and neither
    // does an empty Content-Type.
    for (const Case& c :
         {Case{"text/plain; charset=UTF-8", true}, Case{"text/plain; CHARSET=utf-8", true},
          Case{"text/plain; charset=ISO-8859-1", false}, Case{"", false}}) {
        CatalogueOptions options;
        options.contentType = c.contentType;
        const std::optional<TMoFile> file = TMoFile::Parse(CompileCatalogue(kMessages, options));
        ASSERT_TRUE(file) << c.contentType;
        EXPECT_EQ(file->IsUtf8(), c.utf8) << c.contentType;
    }
}

TEST(MoFile, RejectsWhatIsNoCatalogue) {
    const QByteArray good = CompileCatalogue(kMessages);
    QByteArray badMagic = good;
    badMagic[0] = 0;
    QByteArray laterRevision = good;
    // Revision word set to 0x00020000. The reader must refuse it, while it accepts the 0 that
    // CraftedCatalogue writes.
    PutWord(laterRevision, 4, 0x00020000, false);
    // From the top: empty input, then 27 zero bytes and the first 27 bytes of a good catalogue,
    // each one byte short of the 28-byte header CraftedCatalogue lays out. Then a spoiled first
    // byte, the later revision and plain text.
    for (const QByteArray& data : {QByteArray(), QByteArray(27, '\0'), good.left(27), badMagic,
                                   laterRevision, QByteArray("not a catalogue at all, just text")})
        EXPECT_FALSE(TMoFile::Parse(data));
}

TEST(MoFile, OnlyARegularFileIsLoaded) {
    const pylox::test::TempDir dir;
    const QByteArray good = CompileCatalogue(kMessages);
    const std::filesystem::path file = dir.path() / "default.mo";
    std::ofstream(file, std::ios::binary).write(good.constData(), good.size());
    const std::filesystem::path fifo = dir.path() / "fifo.mo";
    // A FIFO with no writer at the other end. Load must refuse it by its type rather than open it
    // for reading.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(file, dir.path() / "link.mo");
    const struct {
        std::filesystem::path path;
        bool loaded;
    } cases[] = {
        {file, true},
        {dir.path() / "link.mo", true}, // a link to a catalogue is that catalogue
        {fifo, false},                  // never waited on
        {dir.path(), false},
        {dir.path() / "none.mo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::optional<TMoFile> loaded =
            TMoFile::Load(QString::fromStdString(c.path.string()));
        EXPECT_EQ(loaded.has_value(), c.loaded);
        if (loaded) {
            EXPECT_EQ(loaded->Find("Configurazione"), QByteArray("Configuration"));
        }
    }
}

TEST(MoFile, TruncatedCatalogueIsNeverReadBeyondItsEnd) {
    for (const char* endianness : {"little", "big"}) {
        CatalogueOptions options;
        options.endianness = endianness;
        const QByteArray good = CompileCatalogue(kMessages, options);
        // Every prefix length from 0 up to one byte short of the whole file, in both byte orders.
        for (qsizetype size = 0; size < good.size(); ++size) {
            // A copy of exactly that size, so that reading past it is caught by ASan.
            const QByteArray cut(good.constData(), size);
            ExpectOnlyTrueTranslations(cut);
        }
        // Cut inside the strings: some message is lost, so the file is rejected.
        EXPECT_FALSE(TMoFile::Parse(good.left(good.size() - 8)));
    }
}

TEST(MoFile, OffsetsAndLengthsOutsideTheFileAreRejected) {
    const QByteArray good = CompileCatalogue(kMessages);
    const std::optional<TMoFile> parsed = TMoFile::Parse(good);
    ASSERT_TRUE(parsed);
    // Reads a little-endian word of good, matching how the patches below are written back with
    // PutWord.
    auto word = [&good](qsizetype offset) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | std::uint8_t(good[offset + i]);
        return value;
    };
    // Header words: message count at 8, originals table offset at 12, translations table offset at
    // 16.
    const std::uint32_t count = word(8);
    const std::uint32_t originals = word(12);
    const std::uint32_t translations = word(16);
    const auto size = std::uint32_t(good.size());

    struct Patch {
        const char* what;
        std::uint32_t offset;
        std::uint32_t value;
    };
    // Header patches. Count 0xffffffff overflows any table. (size - originals) / 8 + 1 is the
    // smallest count whose 8-byte descriptors no longer fit after the originals table. For
    // example, size 300 and originals 28 give 35, a table ending at 28 + 280 = 308, past 300.
    std::vector<Patch> patches = {
        {"count", 8, 0xffffffff},
        {"count just too large", 8, (size - originals) / 8 + 1},
        {"originals table", 12, 0xfffffff0},
        {"translations table", 16, size},
        {"translations table near the end", 16, size - 4},
    };
    // Each descriptor is a length word then an offset word, 8 bytes per message. Each one is
    // pushed past the end of the file on its own, one patch per damaged copy.
    for (std::uint32_t i = 0; i < count; ++i) {
        patches.push_back({"original length", originals + 8 * i, 0xffffffff});
        patches.push_back({"original offset", originals + 8 * i + 4, 0xfffffffc});
        patches.push_back({"translation length", translations + 8 * i, size});
        patches.push_back({"translation offset", translations + 8 * i + 4, size});
    }
    for (const Patch& patch : patches) {
        QByteArray damaged = good;
        PutWord(damaged, patch.offset, patch.value, false);
        EXPECT_FALSE(TMoFile::Parse(damaged)) << patch.what << " at " << patch.offset;
    }
}

TEST(MoFile, RandomDamageNeverCrashes) {
    const QByteArray good = CompileCatalogue(kMessages);
    // A fixed seed, so every run damages the same bytes and a failure reproduces.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<qsizetype> position(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = good;
        // One to four bytes are overwritten per round, cycling with round.
        for (int flips = 1 + round % 4; flips > 0; --flips)
            damaged[position(random)] = char(byte(random));
        const std::optional<TMoFile> file = TMoFile::Parse(damaged);
        // Find results are discarded: the test only needs parsing and lookup to finish without a
        // crash or an out-of-bounds read.
        if (file)
            for (const auto& [msgid, msgstr] : kMessages)
                (void)file->Find(QByteArray::fromStdString(msgid));
    }
}

namespace {

// A catalogue whose count descriptors of originals and of translations each point
// at offset + i * step with the given length, in a file of size bytes of 'x'.
QByteArray CraftedCatalogue(std::uint32_t count, std::uint32_t step, std::uint32_t length) {
    // Layout: the 28-byte header, then the originals table, then the translations table, each
    // count descriptors of 8 bytes, then the string area.
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * count;
    const std::uint32_t strings = translations + 8 * count;
    // The last string starts at strings + (count - 1) * step and ends by strings + length + step *
    // (count - 1). That is inside a file of strings + length + step * count + 1 bytes.
    QByteArray data(qsizetype(strings + length + step * count + 1), 'x');
    PutWord(data, 0, 0x950412de, false);
    PutWord(data, 4, 0, false);
    PutWord(data, 8, count, false);
    PutWord(data, 12, originals, false);
    PutWord(data, 16, translations, false);
    // Words 20 and 24 are the hash table size and offset of the MO format; zero means no hash
    // table.
    PutWord(data, 20, 0, false);
    PutWord(data, 24, 0, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Originals and translations describe the same bytes, so every message translates to
        // itself.
        for (std::uint32_t table : {originals, translations}) {
            PutWord(data, table + 8 * i, length, false);
            PutWord(data, table + 8 * i + 4, strings + i * step, false);
        }
    }
    return data;
}

} // namespace

// Descriptors that point into one another's strings would make the strings add up
// to far more than the file: such a file is rejected. The same string described
// again and again is one message.
TEST(MoFile, OverlappingStringsAreRejectedRepeatedOnesRead) {
    // 2000 strings of 50000 bytes, one byte apart, total 100,000,000 bytes per table against a
    // file of 84,029.
    EXPECT_FALSE(TMoFile::Parse(CraftedCatalogue(2000, 1, 50000)));
    // Length 11 with step 10 makes each pair of neighbours share one byte and is rejected. Length
    // 10 only touches the neighbour and is accepted.
    EXPECT_FALSE(TMoFile::Parse(CraftedCatalogue(2, 10, 11)));
    EXPECT_TRUE(TMoFile::Parse(CraftedCatalogue(2, 10, 10)));

    // 20000 descriptors of the one 50000-byte string: accepted and counted as a single message.
    const std::optional<TMoFile> repeated = TMoFile::Parse(CraftedCatalogue(20000, 0, 50000));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->Count(), 1);
    const auto found = repeated->Find(QByteArray(50000, 'x'));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 50000);
}
