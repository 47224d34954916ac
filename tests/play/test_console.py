"""The sample world: the console key opens the console with the log, an "r" typed there does
not reload the level (test_reload shows that R outside it does), and F12 opens the editor
with its tool bar."""

import unittest

import playkit
import scenes

# Printed once for each dialogue file a level reads: a sign that a level was built.
LEVEL_BUILT = r"^Loading dialogue "
BRIGHT = lambda r, g, b: r > 170 and g > 170 and b > 170  # noqa: E731


class Console(scenes.PlayTest):
    def test_console_r_and_editor(self):
        work = self.work("console")
        game = self.start(work, "console")
        game.wait(1.5)
        per_level = game.count(LEVEL_BUILT)
        self.assertGreater(per_level, 0, "the sample world reads no dialogue")
        band = (0, 0, 1280, 400)
        before = game.screenshot(save="before")

        game.key("grave")
        game.wait(1.2)
        console = game.screenshot(save="console")
        self.assertGreater(console.difference(before, box=band), 8, "the console key showed no console")
        lit = console.find(BRIGHT, box=band)[0] - before.find(BRIGHT, box=band)[0]
        self.assertGreater(lit, 50, "the console shows no log text")

        mark = game.mark()
        game.type("r")
        game.wait(2.0)
        self.assertTrue(game.alive(), "typing r in the console ended the game")
        self.assertEqual(game.count(LEVEL_BUILT, mark), 0, "r typed in the console reloaded the level")
        game.key("BackSpace")
        game.key("grave")
        game.wait(1.2)

        corners = [(0, 0, 290, 30), (0, 994, 290, 1024)]
        closed = game.screenshot(save="no-editor")
        mark = game.mark()
        game.key("F12")
        self.assertTrue(game.wait_for(r"^------ EDITOR ------$", 10, mark), "F12 printed no editor banner")
        game.wait(1.0)
        editor = game.screenshot(save="editor")
        change = max(editor.difference(closed, box=box, step=1) for box in corners)
        self.assertGreater(change, 10, "the editor's tool bar does not show")
        game.key("F12")
        game.wait(0.5)
        self.assertQuits(game)


if __name__ == "__main__":
    unittest.main()
