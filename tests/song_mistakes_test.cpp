// SPDX-License-Identifier: MIT
// Warnings that name a musician's mistake and what to write instead. Each
// case is a tiny song with the mistake and the same song written as the
// warning says, which loads without a word; neither changes what the
// loader stores (the tables are those the loader made before these
// warnings existed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/text/song.hpp"
#include "table_hash.hpp"
#include "test_util.hpp"

namespace {

// Holds the engine and the report of one load together. The member initialiser makes a new engine
// for each object, so the tables a test hashes come from that load and not from an earlier song.
struct Loaded {
    std::unique_ptr<TestEngine> e = make_engine();
    SongReport report;
};

// Loads the text into a fresh engine. The result of song_load_bytes is dropped here: the tests
// judge a load by its report and its tables.
std::unique_ptr<Loaded> load(const std::string &text) {
    auto l = std::make_unique<Loaded>();
    // The length is passed along with the bytes, and the report is filled through the pointer, so
    // the Loaded object has to exist before the call.
    song_load_bytes(l->e->song, text.data(), text.size(), &l->report);
    return l;
}

// Counts the matches instead of only looking for one, so a warning given twice fails a test that
// expects 1. The part may stand anywhere in the message, but line and severity must match exactly:
// an error with the same words does not count.
int warnings_with(const SongReport &r, int line, const std::string &part) {
    return static_cast<int>(std::count_if(r.entries.begin(), r.entries.end(), [&](const Diagnostic &d) {
        return d.line == line && d.severity == SEVERITY_WARNING && d.message.find(part) != std::string::npos;
    }));
}

// A clean song around one line: a tempo, an instrument with D < A, a
// pattern and a track.
std::string song(const std::string &instrument, const std::string &pattern, const std::string &track = "t1:p1",
                 const std::string &tempo = "bpm:140") {
    return tempo + "\n" + instrument + "\n" + pattern + "\n" + track + "\n";
}
// A is 20 and D is 10, so the hold is 1 - 10/20, half the peak, and the envelope adds no warning
// of its own. I1 and P1 must stay above MISTAKES: its rows read them while the globals are being
// built, in the order they are defined.
const std::string I1 = "i1:sini,20,10,100,100,0";
// One note and three rests; without a note the loader would also warn that nothing plays.
const std::string P1 = "p1:a4,0,0,0";

struct Mistake {
    const char *what;
    std::string text;
    // Counted from 1 in `text`. For a second definition it is the later line, the one that
    // replaces the other.
    int line;
    const char *message;  // a part of the warning
    std::string fixed;    // written as the warning says: no entry at all
    uint64_t tables;      // the tables of `text`
    // Equal to `tables` where the loader already reads the mistake as the fixed form: "bpm:140ext"
    // is stored as 140. It differs where the fix changes the music: "p1*2" plays pattern 1 once,
    // "p1,p1" twice.
    uint64_t fixed_tables;
};

// Both tests below walk these rows, so a new row needs both hashes as well as its message. The
// rows for bb3, c#3, E3, B3 and c7 share one `tables` value because each of these words is stored
// as the same rest in an otherwise equal song.
const Mistake MISTAKES[] = {
    {"a pan written as a fraction", song("i1:sini,20,10,100,100,0,0,0.1", P1), 2,
     "\"0.1\" for the pan Q of instrument 1 reads as 0: numbers are whole and end at the first character that is "
     "not a digit (\".\" here); write \"0\", or \"10\" if \"0.1\" is meant as a share of the way",
     song("i1:sini,20,10,100,100,0,0,10", P1), 0x92f5cad3a407d842u, 0x31de878860286dc3u},
    {"a stray letter in a volume", song(I1, "p1:a4,vol,5x0,0"), 3,
     "\"5x0\" for the value after \"vol\" in pattern 1 reads as 5: numbers are whole", song(I1, "p1:a4,vol,50,0"),
     0x802ecf383f355991u, 0x4049b8de2edbd812u},
    {"a letter in a ring rate", song("i1:sini,20,10,100,100,x", P1), 2,
     "\"x\" for the ring rate M of instrument 1 is no number; it reads as 0", song(I1, P1), 0xa5f0b81c66d8c502u,
     0xa5f0b81c66d8c502u},
    {"letters after the tempo", song(I1, P1, "t1:p1", "bpm:140ext"), 1,
     "the tempo \"140ext\" reads as 140: the characters after the number are ignored; write \"bpm:140\"", song(I1, P1),
     0xa5f0b81c66d8c502u, 0xa5f0b81c66d8c502u},
    {"a second field on the tempo line", song(I1, P1, "t1:p1", "bpm:140:4"), 1,
     "1 field after the tempo ignored: the tempo line holds one number, \"bpm:140\"", song(I1, P1), 0xa5f0b81c66d8c502u,
     0xa5f0b81c66d8c502u},
    {"a repeat written into a track entry", song(I1, P1, "t1:p1*2"), 4,
     "entry \"p1*2\" in track 1 reads as pattern 1, played once: an entry names one pattern, and the characters "
     "after its number are ignored; to repeat it, list it again (\"p1,p1\")",
     song(I1, P1, "t1:p1,p1"), 0xa5f0b81c66d8c502u, 0x578c64458ddd1f2bu},
    {"a flat", song(I1, "p1:bb3,0"), 3,
     "\"bb3\" in pattern 1 is no note or command and plays as a rest: there are no flats: write the note a "
     "semitone below, B flat is \"A3\"",
     song(I1, "p1:A3,0"), 0x40baf66b22913321u, 0x343d0ebfbc5c14dcu},
    {"a sharp with #", song(I1, "p1:c#3,0"), 3,
     "\"c#3\" in pattern 1 is no note or command and plays as a rest: sharps are written as capitals: C sharp is "
     "\"C3\"",
     song(I1, "p1:C3,0"), 0x40baf66b22913321u, 0x6915acc20f2d34c3u},
    {"an E sharp", song(I1, "p1:E3,0"), 3,
     "\"E3\" in pattern 1 is no note or command and plays as a rest: capitals are sharps, and there is no E sharp: "
     "it sounds as \"f3\"; E itself is \"e3\"",
     song(I1, "p1:e3,0"), 0x40baf66b22913321u, 0x1540f68afa8f3c35u},
    {"a B sharp", song(I1, "p1:B3,0"), 3,
     "\"B3\" in pattern 1 is no note or command and plays as a rest: capitals are sharps, and there is no B sharp: "
     "it sounds as \"c4\"; B itself is \"b3\"",
     song(I1, "p1:b3,0"), 0x40baf66b22913321u, 0x5faf9ab8c96ba222u},
    {"an octave above the table", song(I1, "p1:c7,0"), 3,
     "\"c7\" in pattern 1 is no note or command and plays as a rest: notes run from c1 to b6: write \"c6\" or "
     "lower",
     song(I1, "p1:c6,0"), 0x40baf66b22913321u, 0x338f29393089fe4eu},
    {"a command in capitals", song(I1, "p1:ECHO1,a4"), 3,
     "\"ECHO1\" in pattern 1 is no note or command and plays as a rest: words are lower case: write \"echo1\"",
     song(I1, "p1:echo1,a4"), 0x5452620f1709a472u, 0xc63608010f9af0f1u},
    {"a typo in a command", song(I1, "p1:a4,stpo"), 3,
     "\"stpo\" in pattern 1 is no note or command and plays as a rest: the nearest command is \"stop\"",
     song(I1, "p1:a4,stop"), 0x6657fcae5816f462u, 0xa6fda1b2d5e81bafu},
    {"a value joined to its command", song(I1, "p1:a4,vol50,0"), 3,
     "\"vol50\" in pattern 1 is no note or command and plays as a rest: its value goes in the next field: write "
     "\"vol,50\"",
     song(I1, "p1:a4,vol,50,0"), 0x1eaa9fa991aad352u, 0x4049b8de2edbd812u},
    {"a pattern defined twice", song(I1, P1, "p1:c4,0\nt1:p1"), 4,
     "pattern 1 is defined again: this line replaces the one on line 3 (a track plays the last definition)",
     song(I1, "p1:c4,0"), 0x0d7b7be2230ba33eu, 0x24a9f63017c06a87u},
    {"an instrument defined twice", song(I1 + "\ni1:saha,20,10,100,100,0", P1), 3,
     "the instrument of channel 1 is defined again: this line replaces the one on line 2 (a channel plays its "
     "last instrument line; the earlier one is never heard)",
     song("i1:saha,20,10,100,100,0", P1), 0xefa0fb85c3b31ec7u, 0xefa0fb85c3b31ec7u},
    {"a slide left running", song(I1, "p1:a4,sld,100,0\np2:c4,0", "t1:p1,p2"), 3,
     "\"sld,100\" in pattern 1 leaves the slide running into the notes of pattern 2 (track 1 at entry 2): a slide "
     "stays on for every later note of the channel; end it with \"sld,0\"",
     song(I1, "p1:a4,sld,100,sld,0\np2:c4,0", "t1:p1,p2"), 0x6a84e460079bbd40u, 0x334e4f62810b3267u},
    {"a slide that comes round a loop", song(I1, "p1:a4,sld,100,0", "t1:p1,loop"), 3,
     "\"sld,100\" in pattern 1 leaves the slide running into the notes of pattern 1 (track 1 when the track comes "
     "round to entry 1)",
     song(I1, "p1:sld,0,a4,sld,100,0", "t1:p1,loop"), 0x9a38ad9b3f9361bbu, 0x48affb0d95d52d04u},
    {"a slide still moving when the track ends", song(I1, "p1:a4,sld,-50,0,0"), 3,
     "\"sld,-50\" in pattern 1 leaves the slide running at the end of track 1: its last note goes on sliding as it "
     "fades; end it with \"sld,0\" or \"stop\"",
     song(I1, "p1:a4,sld,-50,0,stop"), 0x09b68ce0e450919cu, 0xd3cb5b118b9de6b1u},
    {"a head in capitals", song(I1, P1, "T1:p1\nt1:p1"), 4,
     "head \"T1\" is no tempo, instrument, pattern or track; the line is ignored: heads are lower case: write "
     "\"t1\"",
     song(I1, P1), 0xa5f0b81c66d8c502u, 0xa5f0b81c66d8c502u},
    {"a title line", song(I1, P1, "t1:p1\nname:my song"), 5,
     "head \"name\" is no tempo, instrument, pattern or track; the line is ignored: the heads are \"bpm\", iN "
     "(instrument), pN (pattern) and tN (track); a comment begins with \"#\"",
     song(I1, P1, "t1:p1\n#name:my song"), 0xa5f0b81c66d8c502u, 0xa5f0b81c66d8c502u},
    {"cells without a head", song(I1, P1, "t1:p1\na4,c4"), 5,
     "head \"a4,c4\" is no tempo, instrument, pattern or track; the line is ignored: cells and entries need a head",
     song(I1, P1), 0xa5f0b81c66d8c502u, 0xa5f0b81c66d8c502u},
};

TEST(SongMistakes, EachIsNamedWithWhatToWriteInstead) {
    for (const Mistake &m : MISTAKES) {
        SCOPED_TRACE(m.what);
        const auto wrong = load(m.text);
        // Only the named warning is counted; others may stand beside it. A song whose one note is
        // misspelt, such as "p1:bb3,0", has nothing left to play, which is a warning of its own.
        EXPECT_EQ(warnings_with(wrong->report, m.line, m.message), 1)
            << "expected once on line " << m.line << ": " << m.message << "\ngot\n"
            << describe(wrong->report);
        // The mistake must stay a warning: an error here would mean that the song is now refused
        // for it.
        EXPECT_EQ(wrong->report.errors, 0) << describe(wrong->report);
        const auto fixed = load(m.fixed);
        // No entry of any severity is allowed, so following the advice cannot lead to a new
        // complaint.
        EXPECT_TRUE(fixed->report.entries.empty()) << describe(fixed->report);
    }
}

TEST(SongMistakes, TablesStayAsTheyWere) {
    for (const Mistake &m : MISTAKES) {
        SCOPED_TRACE(m.what);
        // The temporary Loaded lives until the end of the full expression, so its engine still
        // exists while the hash reads the song.
        EXPECT_EQ(song_tables_hash(load(m.text)->e->song), m.tables);
        EXPECT_EQ(song_tables_hash(load(m.fixed)->e->song), m.fixed_tables);
    }
}

// Every unknown word gets its own warning, a repeated one once with its count.
TEST(SongMistakes, EveryUnknownWordIsNamed) {
    // Four unknown cells but three different words, as bb3 comes twice. The a4 at the end keeps
    // the "nothing plays" warning away, which would upset the total below.
    const auto l = load(song(I1, "p1:bb3,x9,c#3,bb3,a4"));
    EXPECT_EQ(warnings_with(l->report, 3, "\"bb3\" (2 times) in pattern 1"), 1) << describe(l->report);
    // The closing quote is followed directly by " in pattern", so a count such as "(2 times)"
    // after a word used once would fail the match.
    EXPECT_EQ(warnings_with(l->report, 3, "\"x9\" in pattern 1"), 1) << describe(l->report);
    EXPECT_EQ(warnings_with(l->report, 3, "\"c#3\" in pattern 1"), 1) << describe(l->report);
    // The total shows that the second bb3 adds no warning and that a4 is not taken for an unknown
    // word.
    EXPECT_EQ(l->report.warnings, 3) << describe(l->report);
}

// Whole-song checks come after the last line is read, but the report
// lists every entry in line order.
TEST(SongMistakes, DiagnosticsComeInLineOrder) {
    const auto l = load("bpm:140\ni1:sini,20,20,100,100,0\nt1:p4\nt3:p1\np1:a4,zz\np1:a4\n");
    // An empty list or one entry counts as sorted, so the order check would prove nothing without
    // a minimum. ASSERT ends the test here if there are fewer.
    ASSERT_GE(l->report.entries.size(), 4u) << describe(l->report);
    // Only line numbers are compared, so entries on the same line may come in any order.
    EXPECT_TRUE(std::is_sorted(l->report.entries.begin(), l->report.entries.end(),
                               [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; }))
        << describe(l->report);
}

}  // namespace
