// SPDX-License-Identifier: MIT
// The loader's warnings for songs that load but do not sound as meant, as
// songtool check shows them, and the instrument levels of songtool info.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_songtool.hpp"

namespace {

TEST(SongtoolCheck, TrapsAreWarningsThatWerrorCounts) {
    const std::string dir = fresh_folder("check_traps");
    const struct {
        const char *name;
        std::string text;
        const char *warning;  // the start of the line check prints
        int status;           // of check; --werror always fails
    } cases[] = {
        {"silent.song", "bpm:140\ni1:sini,20,20,100,100,0\np1:a4\nt1:p1\n",
         "silent.song:2: warning: decay D 20 equals attack A 20: the envelope falls back to 0", 0},
        {"inverted.song", "bpm:140\ni1:saha,20,400,100,100,0\np1:a4\nt1:p1\n",
         "inverted.song:2: warning: hold level -4.75 times the mix's full scale (+13.5 dB)", 0},
        {"no_attack.song", "bpm:140\ni1:sini,0,5,100,100,0\np1:a4\nt1:p1\n",
         "no_attack.song:2: warning: attack A 0 counts as 1 sample", 0},
        {"filter.song", "bpm:140\ni1:sini,20,10,100,100,0,0,50,100\np1:a4\nt1:p1\n",
         "filter.song:2: warning: filter F 100 silences the channel", 0},
        {"tab.song", "bpm:140\ni1:sini,20,10,100,100,0\np1:a4\nt1:p1\n\tt1:p1,p1\n",
         "tab.song:5: warning: the head \"\\tt1\" begins with a tab (byte 09)", 0},
        {"bom.song",
         "\xEF\xBB\xBF"
         "bpm:140\ni1:sini,20,10,100,100,0\np1:a4\nt1:p1\n",
         "bom.song:1: warning: the head \"\\xef\\xbb\\xbfbpm\" begins with a UTF-8 byte-order mark", 1},
        {"tempo.song", "bpm:120\n", "tempo.song:1: warning: nothing plays: track 1 is missing", 0},
    };
    for (const auto &c : cases) {
        write_file(dir + "/" + c.name, c.text);
        RunResult check = run_songtool({"check", c.name}, in(dir));
        const std::string expected = c.warning;
        EXPECT_EQ(check.status, c.status) << c.name << "\n" << check.err;
        EXPECT_TRUE(contains(check.err, expected)) << c.name << "\n" << check.err;
        RunResult werror = run_songtool({"check", "--werror", c.name}, in(dir));
        EXPECT_EQ(werror.status, 1) << c.name;
        EXPECT_TRUE(contains(werror.err, expected)) << c.name << "\n" << werror.err;
        RunResult quiet = run_songtool({"check", "-q", c.name}, in(dir));
        EXPECT_EQ(quiet.status, c.status) << c.name;
        EXPECT_FALSE(contains(quiet.err, "warning")) << c.name << "\n" << quiet.err;
        // render shows them too, unless told to be quiet.
        RunResult render = run_songtool({"render", c.name, "--frames", "10", "-o", "-"}, in(dir));
        EXPECT_TRUE(contains(render.err, expected)) << c.name << "\n" << render.err;
        RunResult quiet_render = run_songtool({"render", "-q", c.name, "--frames", "10", "-o", "-"}, in(dir));
        EXPECT_FALSE(contains(quiet_render.err, "warning")) << c.name << "\n" << quiet_render.err;
    }
}

TEST(SongtoolInfo, InstrumentLevels) {
    const std::string dir = fresh_folder("info_levels");
    // The attack climbs to 32767, a quarter of the mix's full scale
    // (131068): -12.04 dB. The hold is 1 - D/A of that: 1/2 of it for
    // D = 10, A = 20 (0.125, -18.06 dB); 0 for D = A; -2 times it for
    // D = 3 A (-0.5, -6.02 dB); -19 times it for D = 20 A (-4.75,
    // +13.53 dB), beyond full scale. A = 0 and D = 0: the hold is the peak.
    // One voice at full volume and centre pan puts a level L of the mix's
    // full scale into the output at L * 131068 * 255/256 * 128/256 / 8 of
    // 32768: the peak at -24.1 dBFS, where the mix clamps at -6.0 dBFS.
    write_file(dir + "/levels.song",
               "bpm:140\n"
               "i1:sini,20,10,100,100,0\n"
               "i2:saha,20,20,100,100,0\n"
               "i3:kantti,20,60,100,100,0\n"
               "i4:saha,20,400,100,100,0\n"
               "i5:sini,0,0,100,100,0\n"
               "p1:a4\nt1:p1\nt2:p1\nt3:p1\nt4:p1\nt5:p1\n");
    RunResult text = run_songtool({"info", "-q", "levels.song"}, in(dir));
    ASSERT_EQ(text.status, 0) << text.err;
    const char *lines =
        "\nchannel  levels\n"
        "      1  peak -24.1 dBFS, hold -30.1 dBFS\n"
        "      2  peak -24.1 dBFS, hold silent\n"
        "      3  peak -24.1 dBFS, hold -18.1 dBFS; inverted\n"
        "      4  peak -24.1 dBFS, hold +1.5 dBFS; inverted, beyond full scale: clips at full volume panned hard\n"
        "      5  peak -24.1 dBFS, hold -24.1 dBFS\n";
    EXPECT_TRUE(contains(text.out, lines)) << text.out;
    RunResult json = run_songtool({"info", "-q", "--json", "levels.song"}, in(dir));
    ASSERT_EQ(json.status, 0) << json.err;
    const char *members[] = {
        "\"P\": 0,\n      \"peak\": 0.2500,\n      \"peak_db\": -12.04,\n      \"hold\": 0.1250,\n"
        "      \"hold_db\": -18.06,\n      \"clips\": false,\n      \"peak_dbfs\": -24.12,\n"
        "      \"hold_dbfs\": -30.14,\n      \"pan\":",
        "\"hold\": 0.0000,\n      \"hold_db\": null,\n      \"clips\": false,",
        "\"hold\": -0.5000,\n      \"hold_db\": -6.02,\n      \"clips\": false,",
        "\"hold\": -4.7500,\n      \"hold_db\": 13.53,\n      \"clips\": true,",
    };
    for (const char *m : members) EXPECT_TRUE(contains(json.out, m)) << m << "\nin\n" << json.out;
}

}  // namespace
