// SPDX-License-Identifier: MIT
// The C++ face (gp2xsynth.hpp) over the C interface: the same frames and
// diagnostics as the C calls give, failures as exceptions carrying the C
// status and the reason, and handles that move and free themselves.
#include "gp2xsynth/gp2xsynth.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the C++ wrapper by using the C interface as the reference. Songs are loaded from the
// built-in tune, from text or from a file, then queried directly or handed to a playback that
// seeks and renders. Refused calls must surface as exceptions, and moved handles must keep
// working.
TEST(CppFace, RendersWhatTheCInterfaceRenders) {
    const gp2xsynth::Song song = gp2xsynth::Song::builtin();
    EXPECT_EQ(song.errors(), 0);
    gp2xsynth::Playback play(song);
    play.seek(44100);
    const std::vector<int16_t> samples = play.render(4096);
    // Position counts frames, not samples: 44100 + 4096 = 48196, although the render returned 8192
    // samples.
    EXPECT_EQ(play.position(), 44100u + 4096u);

    // This raw handle has no owner to free it, so it is freed by hand below; the ASSERT leaves the
    // test before a failed creation could be used.
    gp2xsynth_playback *c = nullptr;
    ASSERT_EQ(gp2xsynth_playback_new(song.handle(), &c), GP2XSYNTH_OK);
    std::vector<int16_t> expected(2 * 4096);
    gp2xsynth_playback_seek(c, 44100);
    gp2xsynth_playback_render(c, expected.data(), 4096);
    gp2xsynth_playback_free(c);
    EXPECT_EQ(samples, expected);

    play.set_mix_mask(1u << 3);
    EXPECT_EQ(play.mix_mask(), 1u << 3);
}

TEST(CppFace, DiagnosticsAndFacts) {
    const gp2xsynth::Song song = gp2xsynth::Song::from_text("bpm:120\ni1:sini,10,5,100,100,0\np1:c4,zz\nt1:p1\n");
    const std::vector<gp2xsynth::Diagnostic> d = song.diagnostics();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front().line, 3);
    EXPECT_NE(d.front().message.find("zz"), std::string::npos) << d.front().message;
    EXPECT_EQ(song.channels(), 1);
    EXPECT_EQ(song.tempo().bpm, 120);
    EXPECT_EQ(song.format(), 1);
    EXPECT_EQ(song.step_frame(2), song.tempo().first_step_frame + 2 * song.tempo().step_frames);
    EXPECT_EQ(song.length().ends, 1);
    EXPECT_EQ(song.track(1).entries, 1);
    const std::vector<gp2xsynth::Block> blocks = song.blocks(1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].pattern, 1);
    // The bad entry still takes up a step, so c4,zz counts as 2.
    EXPECT_EQ(blocks[0].steps, 2u);
    EXPECT_THROW(song.track(2), gp2xsynth::Error);
    EXPECT_THROW(song.blocks(2), gp2xsynth::Error);
    const gp2xsynth::Span looped =
        gp2xsynth::Song::from_text("bpm:120\ni1:sini,10,10,100,100,0\np1:c4,0\nt1:p1,loop\n").default_length(3, 100);
    EXPECT_EQ(looped.kind, GP2XSYNTH_SPAN_LOOPS);
    EXPECT_EQ(looped.fade_start, 5512u + 6 * 5513);  // three passes of 2 steps
    EXPECT_EQ(looped.end_frame, looped.fade_start + 100);
    std::vector<int16_t> samples(2 * 4, 1000);
    gp2xsynth::fade(looped, looped.fade_start + 49, samples.data(), 4);
    // Left and right alternate. At 49 frames into a 100-frame fade, 51 remain, so 1000 becomes
    // 510, then 500, 490 and 480.
    EXPECT_EQ(samples, (std::vector<int16_t>{510, 510, 500, 500, 490, 490, 480, 480}));
    // Zero loops is refused even for this song, which ends without looping.
    EXPECT_THROW(song.default_length(0), gp2xsynth::Error);
    const std::string facts = song.facts_json(false);
    EXPECT_EQ(facts.front(), '{');
    EXPECT_NE(facts.find("\"default_span\": null"), std::string::npos) << facts;
    EXPECT_NE(facts.find("zz"), std::string::npos) << facts;
    const std::string long_facts = gp2xsynth::Song::builtin().facts_json(false);  // longer than the first buffer
    EXPECT_GT(long_facts.size(), std::size_t{1} << 16);
    // The closing brace and newline show that the text past the first 65536 bytes was not cut off.
    EXPECT_EQ(long_facts.substr(long_facts.size() - 2), "}\n");
}

// Each failure names its C status and says why.
TEST(CppFace, FailuresThrowWithTheirStatus) {
    try {
        gp2xsynth::Song::from_file("/nonexistent/tune.txt");
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL() << "an unreadable file loaded";
    } catch (const gp2xsynth::Error &e) {
        EXPECT_EQ(e.status(), GP2XSYNTH_ERROR_FILE);
        EXPECT_NE(std::string(e.what()).find("tune.txt"), std::string::npos) << e.what();
    }
    // Without a bpm line the song still loads; the refusal comes only when a playback is created.
    const gp2xsynth::Song silent = gp2xsynth::Song::from_text("i1:sini,10,10,100,100,0\n");
    try {
        gp2xsynth::Playback play(silent);
        FAIL() << "a song without a tempo started to play";
    } catch (const gp2xsynth::Error &e) {
        EXPECT_EQ(e.status(), GP2XSYNTH_ERROR_UNPLAYABLE);
    }
    const gp2xsynth::Song builtin = gp2xsynth::Song::builtin();
    gp2xsynth::Playback play(builtin);
    try {
        play.seek(GP2XSYNTH_MAX_FRAMES + 1);
        FAIL() << "a seek beyond the 24-hour ceiling went ahead";
    } catch (const gp2xsynth::Error &e) {
        EXPECT_EQ(e.status(), GP2XSYNTH_ERROR_RANGE);
        EXPECT_NE(std::string(e.what()).find("24-hour"), std::string::npos) << e.what();
    }
}

TEST(CppFace, HandlesMove) {
    gp2xsynth::Song a = gp2xsynth::Song::builtin();
    const gp2xsynth_song *handle = a.handle();
    gp2xsynth::Song b = std::move(a);
    // The same pointer shows that the move handed over the song instead of copying it.
    EXPECT_EQ(b.handle(), handle);
    gp2xsynth::Playback p(b);
    // Locals are destroyed in reverse order, so both playbacks go before the song they were made
    // from.
    gp2xsynth::Playback q = std::move(p);
    EXPECT_EQ(q.render(16).size(), 32u);
}

}  // namespace
