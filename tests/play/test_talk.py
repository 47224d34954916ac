"""E next to a villager with a dialogue: the panel opens and types the line, W/S choose an
answer, E confirms it; the effect ai = "follow" makes the villager follow the player."""

import unittest

import playkit
import scenes
from scenes import PANEL, is_white

DIALOGUE = ("npc: Good morning to you, walker of the hills.\n"
            "\tme: Walk with me. [][npc.ai = \"follow\"]\n"
            "\t\tnpc: Lead on.\n"
            "\tme: Farewell.\n")


def is_grey(r, g, b):
    return 150 < r < 200 and abs(r - g) < 12 and abs(r - b) < 12


def is_yellow(r, g, b):
    return r > 200 and g > 180 and b < 120


class Talk(scenes.PlayTest):
    def panel(self, game, label=None):
        return game.screenshot(save=label)

    def settle_text(self, game, seconds=6, box=PANEL):
        """Waits until the panel's white text stops growing; its last count."""
        last, steady = -1, 0
        end = game.deadline(seconds)
        while not end.passed() and steady < 3:
            now = game.screenshot(box=box).find(is_white, box=box)[0]
            steady = steady + 1 if now == last else 0
            last = now
            game.wait(0.15)
        return last

    def test_panel_types_answers_are_chosen_and_follow_takes_effect(self):
        work = self.work("talk")
        work.write("dialogue/test_talk.txt", DIALOGUE)
        scenes.write_definitions(work, {
            "talker": {"ai": "static", "dialogue": "test_talk.txt", "colour": scenes.MAGENTA},
            "bystander": {"ai": "static", "colour": scenes.CYAN}})
        scenes.write_map(work, [("Node2", "talker", 0, 1), ("Node3", "bystander", -1.2, 1.2)])
        scenes.write_tone_bank(work)
        env, recording = playkit.wave_config(work.path)
        game = self.start(work, "talk", env)
        self.assertTrue(game.wait_for(r"Loading dialogue \./data/dialogue/test_talk\.txt", 1), game.log())
        game.wait(1.0)
        closed = game.screenshot(save="closed")

        # The panel opens and the line types out.
        game.key("e")
        typing = []
        for _ in range(4):
            typing.append(game.screenshot().find(is_white, box=PANEL)[0])
            game.wait(0.15)
        opened = game.screenshot(save="opened")
        self.assertGreater(opened.difference(closed, box=PANEL), 10, "E did not open the panel")
        self.assertTrue(any(b > a for a, b in zip(typing, typing[1:])), f"the line did not type out: {typing}")
        full = self.settle_text(game)
        self.assertGreaterEqual(full, max(typing), "the line lost text")
        shown = game.screenshot(save="answers")
        offered = shown.find(is_grey, box=PANEL)[0]
        self.assertGreater(offered, 30, "no answers offered")

        # The keys are the panel's: walking keys move nobody.
        above = (0, 0, 1280, PANEL[1] - 40)
        game.hold(["d"], 0.6)
        game.wait(0.4)
        still = game.screenshot(save="frozen")
        self.assertLess(still.difference(shown, box=above), 2, "D moved the player during the conversation")

        # S selects an answer and S the next (or the last again); W goes back up to the first.
        rows = []
        for key in ["s", "s", "w"]:
            game.key(key)
            game.wait(0.3)
            count, centre = game.screenshot(save=f"select-{len(rows)}").find(is_yellow, box=PANEL)
            self.assertGreater(count, 10, f"no answer selected after {key}")
            rows.append(centre[1])
        self.assertGreaterEqual(rows[1], rows[0] - 3, f"S moved the choice up: {rows}")
        self.assertLess(rows[2], rows[1] - 10, f"W did not move to the answer above: {rows}")

        # E confirms "Walk with me."; the villager answers, and a further E ends the talk.
        game.key("e")
        game.wait(0.3)
        self.settle_text(game)
        reply = game.screenshot(save="reply")
        left = reply.find(is_yellow, box=PANEL)[0] + reply.find(is_grey, box=PANEL)[0]
        self.assertLess(left * 3, offered, "the answers stayed after the choice")
        game.key("e")
        end = game.deadline(6)
        while game.screenshot().difference(closed, box=PANEL) >= 5:
            self.assertFalse(end.passed(), "the panel did not close")
        game.screenshot(save="ended")

        # Walking off: the follower keeps up, the bystander stays behind.
        before = game.screenshot()
        game.hold(["d"], 1.2)
        game.wait(3.0)
        after = game.screenshot(save="followed")
        centre = after.width / 2
        m0, c0 = before.find(scenes.is_magenta), before.find(scenes.is_cyan)
        m1, c1 = after.find(scenes.is_magenta), after.find(scenes.is_cyan)
        print("talker", m0, "->", m1, "bystander", c0, "->", c1)
        self.assertTrue(m1[0] > 30, "the follower is out of view")
        self.assertTrue(c1[0] == 0 or c1[1][0] < c0[1][0] - 60, "the player did not walk away")
        if c1[0]:
            self.assertLess(abs(m1[1][0] - centre) * 2, abs(c1[1][0] - centre), "the villager did not follow")
        self.assertQuits(game)

        samples = playkit.read_wave_samples(recording)
        blips = playkit.tone_windows(samples, scenes.TONES["blip"])
        print(f"blip heard at {blips}")
        self.assertTrue(blips, "no blip was played")

    def resize(self, game, width, height):
        """The game's window to a size, and frames drawn at it; the screen's box it covers."""
        mark = game.mark()
        game.xdotool("windowsize", game.window, str(width), str(height))
        self.assertTrue(game.wait_for(rf"^Window resized to {width}x{height}\b", 20, mark),
                        f"no resize to {width}x{height}\n{game.log()[-1500:]}")
        game.wait(0.5)
        return (0, 0, width, height)

    def test_the_panel_leaves_the_hero_in_sight_in_small_windows(self):
        """At 800 x 600, and at 1200 x 400 while the panel is open, the hero (a plain cyan
        skin) shows as much as without the panel, and the panel's answers are on screen."""
        work = self.work("talk-small")
        work.write("dialogue/test_talk.txt", DIALOGUE)
        scenes.write_definitions(work, {
            "talker": {"ai": "static", "dialogue": "test_talk.txt", "colour": scenes.MAGENTA}},
            player_colour=scenes.CYAN)
        # Beside the spot in front of the player: within reach of E, hiding nothing of the hero.
        scenes.write_map(work, [("Node2", "talker", 0.8, 0.9)])
        game = self.start(work, "talk-small")

        def dark(r, g, b):  # the panel's back
            return max(r, g, b) < 48

        def hero(screen, label):
            """The hero's pixel count, the box around them grown by a margin, and the panel's
            pixels in that box."""
            shot = game.screenshot(save=label, box=screen)
            xs, ys = [], []
            for x, y, r, g, b in shot.pixels(screen):
                if scenes.is_cyan(r, g, b):
                    xs.append(x)
                    ys.append(y)
            if not xs:
                return 0, None, 0
            m = 6
            box = (min(xs) - m, min(ys) - m, max(xs) + m + 1, max(ys) + m + 1)
            return len(xs), box, shot.find(dark, box=box)[0]

        wide = self.resize(game, 1200, 400)
        hero_wide, around_wide, dark_wide = hero(wide, "wide-closed")
        small = self.resize(game, 800, 600)
        hero_small, around_small, dark_small = hero(small, "small-closed")
        self.assertGreater(min(hero_wide, hero_small), 100, f"the hero is not in view: {hero_wide}, {hero_small}")

        closed = game.screenshot(box=small).find(dark, box=small)[0]
        game.key("e")
        self.settle_text(game, box=small)
        shown = game.screenshot(box=small)
        self.assertGreater(shown.find(dark, box=small)[0] - closed, 800 * 600 // 4 // 5, "no panel opened")
        self.assertGreater(shown.find(is_grey, box=small)[0], 30, "the answers are not on screen")
        count, _, panel = hero(small, "small-open")
        self.assertGreaterEqual(count, hero_small * 0.9, "the panel hides the hero at 800 x 600")
        self.assertLess(panel - dark_small, 5, f"the panel reaches into the hero's box {around_small} at 800 x 600")

        # Resized while the conversation runs: the panel moves off the hero.
        self.resize(game, 1200, 400)
        count, _, panel = hero(wide, "wide-open")
        self.assertGreater(game.screenshot(box=wide).find(is_grey, box=wide)[0], 30, "the answers are not on screen")
        self.assertGreaterEqual(count, hero_wide * 0.9, "the panel hides the hero at 1200 x 400")
        self.assertLess(panel - dark_wide, 5, f"the panel reaches into the hero's box {around_wide} at 1200 x 400")
        self.assertQuits(game)


if __name__ == "__main__":
    unittest.main()
