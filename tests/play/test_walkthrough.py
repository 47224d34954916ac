"""A short play-through of the sample world, for the sanitizer build: start, walk, talk with
the guard, swing, open and close the editor, reload, quit. Any finding of the sanitizers
ends the game with an error; the run must end cleanly and say nothing of theirs."""

import re
import unittest

import playkit
import scenes

FINDING = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: \w+Sanitizer")
LEVEL_BUILT = r"^Loading dialogue "


class Walkthrough(scenes.PlayTest):
    def assertNoFinding(self, game):
        found = [line for line in game.log().splitlines() if FINDING.search(line)]
        self.assertFalse(found, f"the sanitizers reported: {found[:5]}")

    def test_start_walk_talk_swing_edit_reload_quit(self):
        work = self.work("walkthrough")
        game = self.start(work, "walkthrough")
        game.wait(0.5)
        per_level = game.count(LEVEL_BUILT)
        self.assertGreater(per_level, 0, "the sample world reads no dialogue")

        # Walk, then stand while the guard comes to talk; answer with S and E.
        game.hold(["w"], 0.5)
        game.hold(["s"], 0.5)
        game.wait(2.0)
        for key in ["e", "s", "s", "e", "e"]:
            game.key(key)
        # Swing twice.
        for _ in range(2):
            game.key("space", hold=0.1, after=0.5)
        self.assertNoFinding(game)

        # The editor on and off.
        mark = game.mark()
        game.key("F12")
        self.assertTrue(game.wait_for(r"^------ EDITOR ------$", 60, mark), "F12 printed no editor banner")
        game.wait(0.5)
        game.screenshot(save="editor")
        game.key("F12", after=0.5)

        # Reload, then quit.
        mark = game.mark()
        game.key("r")
        self.assertTrue(game.wait_for(LEVEL_BUILT, 60, mark, per_level), "R did not reload")
        game.wait(1.0)
        self.assertTrue(game.alive(), "the game ended")
        self.assertNoFinding(game)
        code, seconds = game.quit(timeout=30)
        self.assertNoFinding(game)
        self.assertEqual(code, 0, f"Esc gave exit code {code} after {seconds:.1f} s")


if __name__ == "__main__":
    unittest.main()
