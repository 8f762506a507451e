// SPDX-License-Identifier: MIT
// Warnings for songs that load cleanly but do not sound as meant: the
// envelope's traps, a filter that silences, hidden characters before a
// head, a song in which nothing plays. They only warn: the tables stay as
// the loader always made them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lib/text/builtin_song.hpp"
#include "lib/instrument/instrument_levels.hpp"
#include "lib/text/song.hpp"
#include "table_hash.hpp"
#include "test_util.hpp"

namespace {

struct Loaded {
    std::unique_ptr<TestEngine> e = make_engine();
    SongReport report;
    int result = 0;
};

std::unique_ptr<Loaded> load(const std::string &text) {
    auto l = std::make_unique<Loaded>();
    l->result = song_load_bytes(l->e->song, text.data(), text.size(), &l->report);
    return l;
}

bool has_warning(const SongReport &r, int line, const std::string &message) {
    return std::any_of(r.entries.begin(), r.entries.end(), [&](const Diagnostic &d) {
        return d.line == line && d.severity == SEVERITY_WARNING && d.message == message;
    });
}

bool has_entry_starting(const SongReport &r, const std::string &start) {
    return std::any_of(r.entries.begin(), r.entries.end(),
                       [&](const Diagnostic &d) { return d.message.compare(0, start.size(), start) == 0; });
}

// A clean song of 4 lines: D < A, a note on channel 1.
const std::string HEAD = "bpm:140\n";
const std::string TAIL = "p1:a4\nt1:p1\n";
std::string with_instrument(const std::string &line) { return HEAD + line + "\n" + TAIL; }

struct Trap {
    const char *what;
    std::string text;
    int line;
    const char *message;    // the whole warning
    int errors;             // song_load's result
    std::string neighbour;  // a text just short of the trap
    const char *kind;       // how the warning begins: the neighbour has none such
};

const Trap TRAPS[] = {
    {"decay as long as the attack", with_instrument("i1:sini,20,20,100,100,0"), 2,
     "decay D 20 equals attack A 20: the envelope falls back to 0 and the note falls silent after A + D = 40 "
     "samples (hold level 0); make D smaller than A",
     0, with_instrument("i1:sini,20,19,100,100,0"), "decay D"},
    {"decay three times the attack", with_instrument("i1:sini,20,60,100,100,0"), 2,
     "decay D 60 is longer than attack A 20: the envelope falls through 0 and turns over: hold level -2.00 "
     "times the peak, +6.0 dB louder than the attack peak; make D smaller than A (the hold is 1 - D/A of the "
     "peak)",
     0, with_instrument("i1:sini,20,0,100,100,0"), "decay D"},
    {"decay between one and two attacks", with_instrument("i1:saha,20,30,100,100,0"), 2,
     "decay D 30 is longer than attack A 20: the envelope falls through 0 and turns over: hold level -0.50 "
     "times the peak, 6.0 dB quieter than the attack peak; make D smaller than A (the hold is 1 - D/A of the "
     "peak)",
     0, with_instrument("i1:saha,20,10,100,100,0"), "decay D"},
    {"decay of two attacks", with_instrument("i1:kantti,20,40,100,100,0"), 2,
     "decay D 40 is longer than attack A 20: the envelope falls through 0 and turns over: hold level -1.00 "
     "times the peak, as loud as the attack peak; make D smaller than A (the hold is 1 - D/A of the peak)",
     0, with_instrument("i1:kantti,20,1,100,100,0"), "decay D"},
    {"no attack and a decay of 1", with_instrument("i1:sini,0,1,100,100,0"), 2,
     "attack A 0 counts as 1 sample, so the decay falls by the whole peak on every sample: the note is silent "
     "after 2 samples (hold level 0); give A more samples than D (1)",
     0, with_instrument("i1:sini,0,0,100,100,0"), "attack A 0"},
    {"no attack and a decay of 3", with_instrument("i1:sini,0,3,100,100,0"), 2,
     "attack A 0 counts as 1 sample, so the decay falls by the whole peak on every sample: the envelope turns "
     "over: hold level -2.00 times the peak, +6.0 dB louder than the attack peak; give A more samples than D "
     "(3)",
     0, with_instrument("i1:sini,2,1,100,100,0"), "attack A 0"},
    // -19 times the peak, a quarter of full scale: -4.75; within it up to
    // D = 5 A.
    {"hold beyond full scale", with_instrument("i1:saha,20,400,100,100,0"), 2,
     "hold level -4.75 times the mix's full scale (+13.5 dB): the mix clamps its sums at full scale, so the "
     "held note clips; a decay D of at most 100 keeps it within full scale",
     0, with_instrument("i1:saha,20,100,100,100,0"), "hold level"},
    // -69999 * 32767 is beyond 2^31.
    {"hold beyond 32 bits", with_instrument("i1:kantti,1,70000,10,10,0"), 2,
     "hold level -17499.75 times the mix's full scale (+84.9 dB): the mix clamps its sums at full scale, so "
     "the held note clips, and the renderer saturates its samples at the 32-bit limit; a decay D of at most 5 "
     "keeps it within full scale",
     0, with_instrument("i1:kantti,1,5,10,10,0"), "hold level"},
    {"filter of 100", "bpm:140\ni1:sini,20,10,100,100,0\ni2:sini,20,10,100,100,0,0,50,100\np1:a4\nt1:p1\nt2:p1\n", 3,
     "filter F 100 silences the channel: at 100 % the filter passes none of its input and only repeats its own "
     "last output, which starts at 0; use at most 99",
     0, "bpm:140\ni1:sini,20,10,100,100,0\ni2:sini,20,10,100,100,0,0,50,99\np1:a4\nt1:p1\nt2:p1\n", "filter F"},
    {"tab before a head", with_instrument("i1:sini,20,10,100,100,0") + "\tp2:a4\n", 5,
     "the head \"\\tp2\" begins with a tab (byte 09), so it is not read as a pattern line \"p2\": the line is "
     "ignored; delete the tab (leading spaces are fine)",
     0, with_instrument("i1:sini,20,10,100,100,0") + "  p2:a4\n", "the head"},
    {"byte-order mark before the tempo", "\xEF\xBB\xBF" + with_instrument("i1:sini,20,10,100,100,0"), 1,
     "the head \"\\xef\\xbb\\xbfbpm\" begins with a UTF-8 byte-order mark (U+FEFF, bytes EF BB BF), so it is "
     "not read as a tempo line \"bpm\": the line is ignored; save the file as UTF-8 without a byte-order mark",
     1 /* no tempo */, "\xEF\xBB\xBF# a comment\n" + with_instrument("i1:sini,20,10,100,100,0"), "the head"},
    {"non-breaking space before a track", with_instrument("i1:sini,20,10,100,100,0") + "\xC2\xA0t1:p1,p1\n", 5,
     "the head \"\\xc2\\xa0t1\" begins with a non-breaking space (U+00A0, bytes C2 A0), so it is not read as a "
     "track line \"t1\": the line is ignored; delete it (plain spaces are fine)",
     0, with_instrument("i1:sini,20,10,100,100,0") + "   t1:p1,p1\n", "the head"},
    {"zero-width spaces before an instrument",
     "bpm:140\n\xE2\x80\x8B\xE2\x80\x8Bi2:sini,1,0,0,1,0\n" + with_instrument("i1:sini,20,10,100,100,0").substr(8), 2,
     "the head \"\\xe2\\x80\\x8b\\xe2\\x80\\x8bi2\" begins with a zero-width space (U+200B, bytes E2 80 8B) and 1 "
     "more invisible character, so it is not read as an instrument line \"i2\": the line is ignored; delete it",
     0,
     "bpm:140\n\xE2\x80\x8B\xE2\x80\x8B"
     "2:sini,1,0,0,1,0\n" +
         with_instrument("i1:sini,20,10,100,100,0").substr(8),
     "the head"},
    {"control byte before a pattern", with_instrument("i1:sini,20,10,100,100,0") + "\x1Fp2:a4\n", 5,
     "the head \"\\x1fp2\" begins with a control character (byte 1F), so it is not read as a pattern line "
     "\"p2\": the line is ignored; delete it",
     0, with_instrument("i1:sini,20,10,100,100,0") + "\x1F# not a line\n", "the head"},
    {"a UTF-16 file",
     std::string("\xFF\xFE"
                 "b\0p\0m\0",
                 8),
     1,
     "the head \"\\xff\\xfeb\" begins with a UTF-16 byte-order mark (bytes FF FE): the line is ignored; save "
     "the file as UTF-8 or ASCII, not UTF-16",
     1 /* no tempo */,
     "\xFF"
     "b",
     "the head"},
    {"a tempo and nothing else", "bpm:120", 1,
     "nothing plays: track 1 is missing, and the channels that play are tracks 1, 2, ... up to the first empty "
     "one; the song renders silence (add e.g. \"t1:p1\")",
     0, with_instrument("i1:sini,20,10,100,100,0"), "nothing plays"},
    {"track 1 emptied", with_instrument("i1:sini,20,10,100,100,0") + "t1\n", 1,
     "nothing plays: track 1 is empty, and the channels that play are tracks 1, 2, ... up to the first empty "
     "one; the song renders silence (add e.g. \"t1:p1\")",
     0, with_instrument("i1:sini,20,10,100,100,0") + "t2\n", "nothing plays"},
    // The value 50 of "vol" is no note, nor the value of "sld".
    {"rests and commands only", "bpm:140\ni1:sini,20,10,100,100,0\np1:0,echo1,vol,50,sld,440,stop\nt1:p1\n", 1,
     "nothing plays: no track of channels 1..1 reaches a note (such as \"a4\") on a channel whose instrument "
     "sounds; the song renders silence",
     0, "bpm:140\ni1:sini,20,10,100,100,0\np1:0,echo1,vol,50,sld,440,stop,a4\nt1:p1\n", "nothing plays"},
    {"an instrument of one silent sample", with_instrument("i1:sini,0,0,0,0,0"), 1,
     "nothing plays: no track of channels 1..1 reaches a note (such as \"a4\") on a channel whose instrument "
     "sounds; the song renders silence",
     0, with_instrument("i1:sini,1,0,0,1,0"), "nothing plays"},
    // Channel 1 only rests, channel 2 silenced by its filter: the
    // neighbour's channel 2 plays through an undefined pattern into p5.
    {"notes only where nothing sounds",
     "bpm:140\ni1:sini,20,10,100,100,0\ni2:sini,20,10,100,100,0,0,50,100\np1:0\np5:a4\nt1:p1\nt2:p5\n", 1,
     "nothing plays: no track of channels 1..2 reaches a note (such as \"a4\") on a channel whose instrument "
     "sounds; the song renders silence",
     0, "bpm:140\ni1:sini,20,10,100,100,0\ni2:sini,20,10,100,100,0,0,50,99\np1:0\np5:a4\nt1:p1\nt2:p4\n",
     "nothing plays"},
};

TEST(SongWarnings, EachTrapIsNamedWithItsNumbers) {
    for (const Trap &c : TRAPS) {
        SCOPED_TRACE(c.what);
        const auto trap = load(c.text);
        EXPECT_TRUE(has_warning(trap->report, c.line, c.message))
            << "expected on line " << c.line << ": " << c.message << "\ngot\n"
            << describe(trap->report);
        EXPECT_EQ(trap->result, c.errors) << describe(trap->report);
        const auto neighbour = load(c.neighbour);
        EXPECT_FALSE(has_entry_starting(neighbour->report, c.kind)) << describe(neighbour->report);
    }
}

// Hashes of the loader's tables (table_hash.hpp) for the songs above and
// the project's own, taken before these warnings existed: the warnings
// change nothing in the tables.
struct Before {
    uint64_t trap, neighbour;
};
const Before TRAP_TABLES[] = {
    {0xded72be1d74f5acau, 0xf47ba603e4cde689u},  // decay as long as the attack
    {0x1dc1f5c7078fef5bu, 0xe5d3ab471f1d2b0bu},  // decay three times the attack
    {0xe272711e484c70a9u, 0x141c31223250a9f7u},  // decay between one and two attacks
    {0xacc72e9ad48b925fu, 0xed66f3d8edd0c65cu},  // decay of two attacks
    {0x41dceff8d5663a69u, 0xc1b38a784d574c0cu},  // no attack and a decay of 1
    {0xf168c1449563b2f0u, 0xb9a6c813e5e0dd55u},  // no attack and a decay of 3
    {0x9b6ebf368e1dee09u, 0xc3f3cc9491253ccau},  // hold beyond full scale
    {0x61f85ba409d2ef0du, 0x07b909daebe6c4ffu},  // hold beyond 32 bits
    {0x49653072bbb68d5cu, 0xc8cea31608b59569u},  // filter of 100
    {0xee859c304b75e8b2u, 0x4bd739ee0da65bccu},  // tab before a head
    {0xaca22b8bad57932bu, 0xee859c304b75e8b2u},  // byte-order mark before the tempo
    {0xee859c304b75e8b2u, 0xbff7c26c7c864c3bu},  // non-breaking space before a track
    {0xee859c304b75e8b2u, 0xee859c304b75e8b2u},  // zero-width spaces before an instrument
    {0xee859c304b75e8b2u, 0xee859c304b75e8b2u},  // control byte before a pattern
    {0xc97f1ea594bef765u, 0xc97f1ea594bef765u},  // a UTF-16 file
    {0xa70c80d054dfc266u, 0xee859c304b75e8b2u},  // a tempo and nothing else
    {0xa78a7b34557785a6u, 0xee859c304b75e8b2u},  // track 1 emptied
    {0xdda68655b288888bu, 0x536fd916cb70f854u},  // rests and commands only
    {0x87f5dee3ca5ece62u, 0xf7f693024ca1d929u},  // an instrument of one silent sample
    {0xa6af46c0c074cb3du, 0x178e99e8361e0b21u},  // notes only where nothing sounds
};

const struct {
    const char *path;  // in the source tree; "" for the built-in song
    uint64_t tables;
} SONG_TABLES[] = {
    {"", 0x06a7960b2e6c2906u},
    {"fuzz/corpus/builtin_song.txt", 0x413522772b6ed4d2u},
    {"fuzz/corpus/crlf_song.txt", 0xf7da8d96db1b43fbu},
    {"fuzz/corpus/edge_song.txt", 0xeede093fe3a87286u},
    {"fuzz/corpus/nul_song.txt", 0xaff7df722519cb76u},
    {"fuzz/corpus/small_song.txt", 0xec6e025859800523u},
    {"fuzz/corpus/songtool_errors.txt", 0xb90c9fe05c66d414u},
    {"fuzz/corpus/songtool_hold.txt", 0x87c2a097fda54482u},
    {"fuzz/corpus/songtool_loop.txt", 0x476d04aa31c8f94au},
    {"fuzz/corpus/songtool_mix.txt", 0xc6e7561dfee9a9c9u},
    {"fuzz/corpus/songtool_short.txt", 0x94a83e5480d3a6f3u},
    {"fuzz/corpus/songtool_tracks.txt", 0xfe1a320d30ec42aeu},
    {"fuzz/corpus/songtool_warnings.txt", 0x573c30da601fbca5u},
    {"examples/songs/arpeggio.txt", 0xf2f99eea5e76a632u},
    {"examples/songs/bass.txt", 0x29b65ebcf89d8953u},
    {"examples/songs/drums.txt", 0x174221b222549deau},
    {"examples/songs/first.txt", 0xeef183b8273d782du},
    {"examples/songs/loop.txt", 0x9140c318f556b758u},
    {"examples/songs/slide.txt", 0x584a29b2bc65cf98u},
    {"examples/songs/volume.txt", 0x2eb9d25f8e0737bau},
    {"fuzz/corpus/forever_loop.txt", 0xcbf83e770773d144u},
    {"tests/songtool/loops.song", 0x24f3c82abe72bbcbu},
    {"tests/songtool/tail.song", 0xcef7265a6b6e5a71u},
    {"tests/regressions/instrument_redefined_999_times.txt", 0x62aa2689c6609130u},
    {"tests/regressions/timeline_ten_million_steps.txt", 0xc7e2db5bc07addebu},
    {"tests/songtool/errors.song", 0xb90c9fe05c66d414u},
    {"tests/songtool/hold.song", 0x87c2a097fda54482u},
    {"tests/songtool/loop.song", 0x476d04aa31c8f94au},
    {"tests/songtool/mix.song", 0xc6e7561dfee9a9c9u},
    {"tests/songtool/short.song", 0x94a83e5480d3a6f3u},
    {"tests/songtool/tracks.song", 0xfe1a320d30ec42aeu},
    {"tests/songtool/warnings.song", 0x573c30da601fbca5u},
    // The playground's first three examples, each in one of the traps:
    // a kick that clamps in a loop, an inverted hold, D = A.
    {"tests/songtool/trap_clamp_loop.song", 0xeb459fcae44ffdfbu},
    {"tests/songtool/trap_inverted_hold.song", 0x7812555a4b00b508u},
    {"tests/songtool/trap_silent_decay.song", 0xe73118cdd90899f5u},
};

std::string song_text(const char *path) {
    if (*path == '\0') return builtin_song;
    std::ifstream in(std::string(SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SongWarnings, TablesStayAsTheyWere) {
    ASSERT_EQ(std::size(TRAP_TABLES), std::size(TRAPS));
    for (size_t i = 0; i < std::size(TRAPS); ++i) {
        SCOPED_TRACE(TRAPS[i].what);
        EXPECT_EQ(song_tables_hash(load(TRAPS[i].text)->e->song), TRAP_TABLES[i].trap);
        EXPECT_EQ(song_tables_hash(load(TRAPS[i].neighbour)->e->song), TRAP_TABLES[i].neighbour);
    }
    for (const auto &song : SONG_TABLES) {
        const std::string text = song_text(song.path);
        ASSERT_FALSE(text.empty()) << song.path;
        EXPECT_EQ(song_tables_hash(load(text)->e->song), song.tables) << song.path;
    }
}

}  // namespace
