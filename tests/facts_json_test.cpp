// SPDX-License-Identifier: MIT
// A song's facts as JSON (gp2xsynth_song_facts_json), read back with a
// strict reader: what the C interface says, field for field; valid JSON
// whatever bytes the diagnostics quote; copied out as snprintf does; and
// the quoting it rests on.
#include "gp2xsynth/gp2xsynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "lib/facts/json.hpp"

namespace {

const std::string BUILTIN(gp2xsynth_builtin_song(), gp2xsynth_builtin_song_length());

// The cell zz names no note and t2 uses p9, which has no line of its own: the song still loads,
// and gives diagnostics to compare.
const char ENDING_SONG[] =
    "bpm:140\n"
    "i1:sini,10,10,100,100,0\n"
    "i2:saha,10,10,100,100,0\n"
    "p1:c4,0,0,0\n"
    "p2:e4,0,zz\n"
    "t1:p1,p1\n"
    "t2:p2,p1,p2,p9\n";
// Only t2 has the loop word. t1 ends after its four steps, so one song shows both an ending and a
// looping track.
const char LOOPING_SONG[] =
    "bpm:140\n"
    "i1:sini,10,10,100,100,0\n"
    "i2:saha,10,10,100,100,0\n"
    "p1:c4,0,0,0\n"
    "p2:e4,0\n"
    "t1:p2,p2\n"
    "t2:p1,p2,p1,loop\n";

// The caller owns the song and frees it with gp2xsynth_song_free. Loading must succeed even for an
// empty text or one with mistakes in it, since those are told through the diagnostics.
gp2xsynth_song *load_text(const std::string &text) {
    gp2xsynth_song *song = nullptr;
    EXPECT_EQ(gp2xsynth_song_load_text(text.data(), text.size(), &song), GP2XSYNTH_OK);
    return song;
}

// The whole text: written into a buffer that mostly fits, and again into
// one of the length it asks for when not.
std::string facts_json(const gp2xsynth_song *song, int32_t with_default_span) {
    // The filler is not NUL, so the check for the ending NUL below passes only if the call wrote
    // one.
    std::string text(size_t{1} << 18, '\xA5');
    size_t length = 0;
    EXPECT_EQ(gp2xsynth_song_facts_json(song, with_default_span, text.data(), text.size(), &length), GP2XSYNTH_OK);
    // The length leaves out the NUL, so a length equal to the buffer's size is already one byte
    // too long to fit.
    if (length >= text.size()) {
        text.assign(length + 1, '\xA5');
        EXPECT_EQ(gp2xsynth_song_facts_json(song, with_default_span, text.data(), text.size(), &length), GP2XSYNTH_OK);
    }
    EXPECT_EQ(text[length], '\0');
    text.resize(length);
    return text;
}

// A failed parse is recorded but does not stop the test; the message shows the reader's error and
// the first 2000 bytes of the text.
JsonValue parsed(const std::string &text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(text, v, error)) << error << "\n" << text.substr(0, 2000);
    return v;
}

// The C interface's facts of a song against its JSON.
void expect_as_c_interface(const gp2xsynth_song *song, const JsonValue &f, bool with_default_span) {
    // An ASSERT leaves only this function, not the test that called it, so the caller still gets
    // to free its song.
    gp2xsynth_tempo tempo{};
    ASSERT_EQ(gp2xsynth_song_tempo(song, &tempo), GP2XSYNTH_OK);
    EXPECT_EQ(f["tempo"]["bpm"].text, std::to_string(tempo.bpm));
    EXPECT_EQ(f["tempo"]["samples_per_step"].text, std::to_string(tempo.samples_per_step));
    EXPECT_EQ(f["tempo"]["first_step_frame"].number(), tempo.first_step_frame);
    EXPECT_EQ(f["tempo"]["step_frames"].number(), tempo.step_frames);
    gp2xsynth_length length{};
    ASSERT_EQ(gp2xsynth_song_length(song, &length), GP2XSYNTH_OK);
    EXPECT_EQ(f["length"]["ends"].boolean, length.ends == 1);
    EXPECT_EQ(f["length"]["end_frame"].number(), length.end_frame);
    EXPECT_EQ(f["length"]["loop_frame"].number(), length.loop_frame);
    EXPECT_EQ(f["length"]["loop_track"].number(), static_cast<uint64_t>(length.loop_track));
    EXPECT_EQ(f["length"]["loop_entry"].number(), static_cast<uint64_t>(length.loop_entry));
    EXPECT_EQ(f["length"]["loop_tracks"].number(), static_cast<uint64_t>(length.loop_tracks));
    gp2xsynth_span span{};
    // The span is asked for even when the JSON should leave it out, as its status also tells
    // whether the song can be played.
    const gp2xsynth_status found =
        gp2xsynth_song_default_length(song, GP2XSYNTH_DEFAULT_LOOPS, GP2XSYNTH_DEFAULT_FADE_FRAMES, &span);
    ASSERT_TRUE(f.has("default_span"));
    // The key is always there; null stands both for a span not asked for and for a song that
    // cannot be played.
    if (!with_default_span || found == GP2XSYNTH_ERROR_UNPLAYABLE) {
        EXPECT_EQ(f["default_span"].kind, JsonValue::NUL);
    } else {
        ASSERT_EQ(found, GP2XSYNTH_OK);
        // Indexed by span.kind, so the words must stand in the order of the interface's kind
        // values.
        const char *kinds[] = {"ends", "loops", "gave_up"};
        EXPECT_EQ(f["default_span"]["kind"].text, kinds[span.kind]);
        EXPECT_EQ(f["default_span"]["end_frame"].number(), span.end_frame);
        EXPECT_EQ(f["default_span"]["fade_start"].number(), span.fade_start);
        EXPECT_EQ(f["default_span"]["fade_frames"].number(), span.fade_frames);
        // The span itself is not asked for its loops: the JSON has to repeat the count that the
        // default length was worked out with.
        EXPECT_EQ(f["default_span"]["loops"].number(), uint64_t{GP2XSYNTH_DEFAULT_LOOPS});
    }
    int32_t channels = 0, errors = 0;
    ASSERT_EQ(gp2xsynth_song_channels(song, &channels), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_song_errors(song, &errors), GP2XSYNTH_OK);
    EXPECT_EQ(f["channels"].number(), static_cast<uint64_t>(channels));
    EXPECT_EQ(f["errors"].number(), static_cast<uint64_t>(errors));
    ASSERT_EQ(f["tracks"].items.size(), static_cast<size_t>(channels));
    for (int32_t j = 1; j <= channels; ++j) {
        SCOPED_TRACE("track " + std::to_string(j));
        // Tracks are numbered from 1 but the JSON array starts at 0, so track j is item j - 1.
        const JsonValue &t = f["tracks"].items[static_cast<size_t>(j - 1)];
        gp2xsynth_track want{};
        ASSERT_EQ(gp2xsynth_song_track(song, j, &want), GP2XSYNTH_OK);
        EXPECT_EQ(t["track"].number(), static_cast<uint64_t>(j));
        EXPECT_EQ(t["ends"].boolean, want.ends == 1);
        EXPECT_EQ(t["loops"].boolean, want.loops == 1);
        EXPECT_EQ(t["steps"].number(), want.steps);
        EXPECT_EQ(t["end_frame"].number(), want.end_frame);
        EXPECT_EQ(t["loop_frame"].number(), want.loop_frame);
        EXPECT_EQ(t["loop_entry"].number(), static_cast<uint64_t>(want.loop_entry));
        EXPECT_EQ(t["entries"].number(), static_cast<uint64_t>(want.entries));
        // This has to be an ASSERT, because the loop below indexes the items up to want.blocks.
        ASSERT_EQ(t["blocks"].items.size(), static_cast<size_t>(want.blocks));
        for (int32_t i = 0; i < want.blocks; ++i) {
            gp2xsynth_block b{};
            ASSERT_EQ(gp2xsynth_song_track_block(song, j, i, &b), GP2XSYNTH_OK);
            const JsonValue &got = t["blocks"].items[static_cast<size_t>(i)];
            EXPECT_EQ(got["entry"].number(), static_cast<uint64_t>(b.entry)) << "block " << i;
            EXPECT_EQ(got["pattern"].number(), static_cast<uint64_t>(b.pattern)) << "block " << i;
            EXPECT_EQ(got["first_step"].number(), b.first_step) << "block " << i;
            EXPECT_EQ(got["steps"].number(), b.steps) << "block " << i;
        }
    }
    size_t count = 0;
    ASSERT_EQ(gp2xsynth_song_diagnostic_count(song, &count), GP2XSYNTH_OK);
    ASSERT_EQ(f["diagnostics"].items.size(), count);
    for (size_t i = 0; i < count; ++i) {
        gp2xsynth_diagnostic d{};
        ASSERT_EQ(gp2xsynth_song_diagnostic(song, i, &d), GP2XSYNTH_OK);
        const JsonValue &got = f["diagnostics"].items[i];
        EXPECT_EQ(got["line"].number(), static_cast<uint64_t>(d.line));
        EXPECT_EQ(got["severity"].text, d.severity == GP2XSYNTH_SEVERITY_ERROR ? "error" : "warning");
        // Both sides are compared after the JSON escapes are undone. That holds for messages in
        // valid UTF-8; a stray byte comes back changed and has a test of its own below.
        EXPECT_EQ(got["message"].text, d.message);
    }
}

TEST(FactsJson, SaysWhatTheCInterfaceSays) {
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"the built-in song", BUILTIN},
        {"a song that ends, with warnings", ENDING_SONG},
        {"a song that loops", LOOPING_SONG},
        {"no tempo", "i1:sini,10,10,100,100,0\np1:c4\nt1:p1\n"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        // Each song is written both ways, so the null span is checked also for songs that have
        // one.
        for (const int32_t with_default_span : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (with_default_span ? ", with its span" : ", without its span"));
            gp2xsynth_song *song = load_text(c.text);
            const JsonValue f = parsed(facts_json(song, with_default_span));
            expect_as_c_interface(song, f, with_default_span == 1);
            gp2xsynth_song_free(song);
        }
    }
}

// A file name reaches a diagnostic as it is: quotes, backslashes, control
// characters, UTF-8 and a byte that is not UTF-8. A word the loader quotes
// brings its quotes and backslashes. The JSON stays valid and reads back
// as the message, UTF-8 kept, the stray byte U+FFFD.
TEST(FactsJson, IsValidWhateverTheMessagesQuote) {
    // The space after \x7f is needed: a hex escape takes every hex digit that follows, and "caf"
    // would be read into it.
    const std::string odd = "q\"b\\s\x01\x1f\n\t\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 \xff.txt";
    const std::string path = "/nonexistent/" + odd;
    gp2xsynth_song *from_file = nullptr;
    // A failed file load still hands back a song, which carries the diagnostic and has to be freed
    // like the other.
    ASSERT_EQ(gp2xsynth_song_load_file(path.c_str(), &from_file), GP2XSYNTH_ERROR_FILE);
    // The odd cell in p1 is the one thing the loader remarks on, which the count of one diagnostic
    // below relies on.
    gp2xsynth_song *from_text = load_text("bpm:140\ni1:sini,10,0,100,100,0\np1:c4,a\"b\\c\"\x01\xc3\xa9,0\nt1:p1\n");
    for (gp2xsynth_song *song : {from_file, from_text}) {
        gp2xsynth_diagnostic d{};
        ASSERT_EQ(gp2xsynth_song_diagnostic(song, 0, &d), GP2XSYNTH_OK);
        std::string message = d.message;
        SCOPED_TRACE(message);
        ASSERT_NE(message.find('"'), std::string::npos);
        ASSERT_NE(message.find('\\'), std::string::npos);
        const std::string text = facts_json(song, 1);
        const JsonValue f = parsed(text);
        const size_t stray = message.find('\xff');
        // Only the file name holds the byte \xff. The three bytes put in its place are U+FFFD in
        // UTF-8, which is what the reader makes of the escape.
        if (stray != std::string::npos) message.replace(stray, 1, "\xef\xbf\xbd");
        ASSERT_EQ(f["diagnostics"].items.size(), 1u);
        EXPECT_EQ(f["diagnostics"].items[0]["message"].text, message);
        if (song == from_file) {
            EXPECT_NE(text.find("caf\xc3\xa9 \xf0\x9f\x98\x80"), std::string::npos) << "UTF-8 is kept as it is";
        }
        gp2xsynth_song_free(song);
    }
}

TEST(FactsJson, WritesAsSnprintfDoes) {
    gp2xsynth_song *song = load_text(ENDING_SONG);
    const std::string whole = facts_json(song, 1);
    ASSERT_GT(whole.size(), 100u);
    size_t asked = 0;
    // With no buffer and size 0 the call writes nothing and only tells the length.
    ASSERT_EQ(gp2xsynth_song_facts_json(song, 1, nullptr, 0, &asked), GP2XSYNTH_OK);
    EXPECT_EQ(asked, whole.size());
    // The sizes hold just the NUL, a short cut, all but the last byte, exactly the whole text with
    // its NUL, and more than is needed.
    for (const size_t size : {size_t{1}, size_t{10}, whole.size(), whole.size() + 1, whole.size() + 50}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Eight bytes beyond the size passed to the call are there to show a write past the end.
        std::string out(size + 8, '#');
        size_t length = 0;
        ASSERT_EQ(gp2xsynth_song_facts_json(song, 1, out.data(), size, &length), GP2XSYNTH_OK);
        EXPECT_EQ(length, whole.size());
        // One byte always goes to the NUL: size 10 keeps 9 bytes of text and puts the NUL at
        // out[9].
        const size_t kept = std::min(size - 1, whole.size());
        EXPECT_EQ(out.substr(0, kept), whole.substr(0, kept));
        EXPECT_EQ(out[kept], '\0');
        // Everything after the NUL must still be filler, the unused rest of the buffer as well as
        // the eight bytes behind it.
        EXPECT_EQ(out.find_first_not_of('#', kept + 1), std::string::npos) << "written past the NUL";
    }
    gp2xsynth_song_free(song);
}

TEST(JsonQuote, QuotesAnyBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab\x01", "\"line\\nnext\\ttab\\u0001\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff byte", "\"bad\\ufffd byte\""},
        {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto &c : cases) {
        std::string out;
        json_quote(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
