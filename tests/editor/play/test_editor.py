"""The editor in the sample world as a user meets it, in the game's own window with real clicks:
F12 shows the tool bar; the compositor window's lists show their names and choosing "Main"
compiles it; a click on a scene tree row fills the details with the row's panels; Esc after a
tree click ends the game with exit code 0.

Every click is held until the game shows that it saw the press (a button's pressed look, a
selected row, a printed line), then released, so that no frame rate loses it. Window positions are those
of data/editor/ (the tool bar at the top left, the scene window at (10, 40), the compositor
window at (60, 60), each with its caption bar and frame, all within an 800 x 600 window)."""

import time
import unittest

import playkit
import scenes

BANNER_END = r"^-{20}$"
PANEL = (0x18, 0x1C, 0x22)  # the editor windows' background
SELECTED = (0x3A, 0x5A, 0x7A)  # a selected row or pressed toggle
SELECTED_LIT = (0x48, 0x6C, 0x90)  # a selected row under the pointer
FIELD = (0x10, 0x13, 0x17)  # text boxes and lists
PRESSED = (0x1E, 0x23, 0x2A)  # a button held down
LIT_BUTTON = (0x3C, 0x44, 0x52)  # a button under the pointer
LIT_FIELD = (0x15, 0x1A, 0x20)  # a list or tree under the pointer


def near(colour, tolerance=8):
    return lambda r, g, b: (abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and
                            abs(b - colour[2]) <= tolerance)


def bright(r, g, b):
    return r > 150 and g > 150 and b > 150


# Tool bar buttons (centres) and boxes of the windows, in screen pixels.
SCENE_BUTTON = (49, 15)
COMPOSITOR_BUTTON = (143, 15)
SCENE_WINDOW = (10, 40, 300, 590)
COMPOSITOR_WINDOW = (60, 60, 790, 590)
GRAPH_ROW_0 = (66, 110, 204, 130)  # the Graphs list's first row
COMPOSITOR_ROWS = (66, 344, 204, 404)  # the first three rows of the Compositors list
TREE_ROW_1 = (16, 114, 270, 134)  # the scene tree's second row: the scene root's first child
DETAILS = (14, 336, 296, 586)  # the scene window's details below the tree


class Editor(scenes.PlayTest):
    def wait_screen(self, game, test, box, minimum, timeout=20):
        """Waits until at least minimum pixels of the box pass the test (every second pixel
        each way is looked at); their count."""
        end = time.monotonic() + timeout * playkit.SLOW
        count = 0
        while time.monotonic() < end and game.alive():
            count = game.screenshot(box=box).find(test, box=box)[0]
            if count >= minimum:
                break
            time.sleep(0.1)
        return count


    def until(self, game, test, timeout=20):
        end = time.monotonic() + timeout * playkit.SLOW
        while time.monotonic() < end and game.alive():
            if test():
                return True
            time.sleep(0.1)
        return False

    def click(self, game, x, y, hovered, seen):
        """Moves the pointer to (x, y) and waits until the game drew the widget there lit
        (a press in the same frame as the move would go to the widget under the old place),
        then presses the left button, holds it until seen() holds (the game drew or printed
        what the press does) and releases it; whether seen() held."""
        # A move the game has not seen yet is made again, a pixel aside and back.
        end = time.monotonic() + 30 * playkit.SLOW
        lit = False
        step = 0
        while not lit and time.monotonic() < end and game.alive():
            game.xdotool("mousemove", str(x + step % 2), str(y))
            step += 1
            lit = self.until(game, hovered, timeout=1.5)
        if not lit:
            game.screenshot(save=f"unlit-{x}-{y}")
        self.assertTrue(lit, f"nothing at ({x}, {y}) lit under the pointer")
        game.xdotool("mousedown", "1")
        end = time.monotonic() + 20 * playkit.SLOW
        ok = False
        while time.monotonic() < end and game.alive():
            if seen():
                ok = True
                break
            time.sleep(0.1)
        game.xdotool("mouseup", "1")
        return ok

    def open_editor(self, game):
        mark = game.mark()
        # Pressed and released in one go: a key held while a busy machine delays the release
        # repeats, and each repeat would switch the editor again.
        game.xdotool("key", "F12")
        self.assertTrue(game.wait_for(BANNER_END, 30, mark), f"F12 built no editor\n{game.log()[-2000:]}")
        # The tool bar is drawn over the game.
        self.assertGreater(self.wait_screen(game, near(PANEL), (0, 0, 290, 30), 300), 300, "no tool bar")

    def open_window(self, game, button, box):
        """A tool bar button acts on its release: held until it looks pressed."""
        x, y = button
        face = (x - 40, y - 9, x + 40, y + 9)

        def looks(colour):
            return lambda: game.screenshot(box=face).find(near(colour, 2), box=face)[0] > 150

        self.assertTrue(self.click(game, x, y, looks(LIT_BUTTON), looks(PRESSED)),
                        f"the button at {button} never looked pressed")
        shown = self.wait_screen(game, near(PANEL), box, 5000)
        self.assertGreater(shown, 5000, f"the button at {button} opened no window")

    def test_lists_show_names_and_main_compiles(self):
        work = self.work("editor-lists")
        game = self.start(work, "editor-lists")
        self.open_editor(game)
        self.open_window(game, COMPOSITOR_BUTTON, COMPOSITOR_WINDOW)
        # Opaque: the window's inside is its own background, not the world behind it.
        shot = game.screenshot(save="compositor", box=COMPOSITOR_WINDOW)
        background = shot.find(near(PANEL, 4), box=(440, 540, 780, 580))[0]
        self.assertGreater(background, 2000, "the compositor window lets the world show through")

        self.assertGreater(self.wait_screen(game, bright, GRAPH_ROW_0, 5), 4, "the Graphs list shows no name")
        for row in range(3):
            box = (COMPOSITOR_ROWS[0], COMPOSITOR_ROWS[1] + 20 * row, COMPOSITOR_ROWS[2],
                   COMPOSITOR_ROWS[1] + 20 * row + 20)
            self.assertGreater(shot.find(bright, box=box)[0], 4, f"compositor row {row} shows no name")

        mark = game.mark()
        graphs = (62, 106, 206, 280)
        lit = lambda: game.screenshot(box=graphs).find(near(LIT_FIELD, 2), box=graphs)[0] > 3000  # noqa: E731
        pressed = self.click(game, (GRAPH_ROW_0[0] + GRAPH_ROW_0[2]) // 2, (GRAPH_ROW_0[1] + GRAPH_ROW_0[3]) // 2,
                             lit, lambda: game.count(r"^Compiled succesfully$", mark) > 0)
        self.assertTrue(pressed, f"choosing the first graph compiled nothing\n{game.log()[-2000:]}")
        self.assertTrue(game.count(r"^\[Compiling compositor graph: Main\]$", mark), game.log()[-2000:])
        chosen = lambda r, g, b: near(SELECTED, 6)(r, g, b) or near(SELECTED_LIT, 6)(r, g, b)  # noqa: E731
        self.assertGreater(self.wait_screen(game, chosen, GRAPH_ROW_0, 100), 100, "the chosen graph's row is not lit")
        game.screenshot(save="main")
        self.assertQuits(game)

    def test_a_tree_click_fills_the_details_and_esc_quits(self):
        work = self.work("editor-tree")
        game = self.start(work, "editor-tree")
        self.open_editor(game)
        self.open_window(game, SCENE_BUTTON, SCENE_WINDOW)
        # The tree lists the scene: names on its rows.
        self.assertGreater(self.wait_screen(game, bright, TREE_ROW_1, 5), 4, "the scene tree shows no rows")
        before = game.screenshot(box=DETAILS).find(near(FIELD, 4), box=DETAILS)[0]

        def selected():
            return game.screenshot(box=TREE_ROW_1).find(near(SELECTED, 10), box=TREE_ROW_1)[0] > 200

        tree = (14, 92, 296, 332)
        lit = lambda: game.screenshot(box=tree).find(near(LIT_FIELD, 2), box=tree)[0] > 3000  # noqa: E731
        self.assertTrue(self.click(game, 110, (TREE_ROW_1[1] + TREE_ROW_1[3]) // 2, lit, selected),
                        "a click on a tree row selected nothing")
        # The Transform panel's ten spin boxes fill the details.
        fields = self.wait_screen(game, near(FIELD, 4), DETAILS, before + 1500)
        game.screenshot(save="tree")
        self.assertGreater(fields, before + 1500, "a tree click filled no panels")
        self.assertQuits(game)


if __name__ == "__main__":
    unittest.main()
