"""Space next to villagers: the swing and hit sounds, an orange "Ouch"; a follower hit once
flees; a villager brought below 20 health fights back, and at 0 dies."""

import unittest

import playkit
import scenes

# Where the texts over the player and the villagers beside it show (the player stands at
# the middle of the frame); a part of the screen is quicker to read than all of it.
AROUND = (440, 200, 940, 700)


class Combat(scenes.PlayTest):
    def orange(self, game, box=AROUND):
        # The text is small: every pixel counts.
        return game.screenshot(box=box).find(scenes.is_orange, step=1)

    def wait_orange(self, game, seconds, box=AROUND):
        """The first sight of orange text within seconds of game time: its count and centroid."""
        end = game.deadline(seconds)
        while not end.passed():
            count, centre = self.orange(game, box)
            if count > self.baseline + 40:
                return count, centre
        return 0, None

    def swing(self, game):
        game.key("space", hold=0.12, after=0)

    def magenta(self, game, save=None):
        return game.screenshot(box=AROUND, save=save).find(scenes.is_magenta)

    def test_hits_flinch_flee_fight_back_and_die(self):
        work = self.work("combat")
        # The follower stands on the spot one unit in front of the player and so takes the
        # first hit; the static villager beside that spot takes the rest once it has fled.
        scenes.write_definitions(work, {"follower": {"ai": "follow", "colour": scenes.CYAN},
                                        "standing": {"ai": "static", "colour": scenes.MAGENTA}})
        scenes.write_map(work, [("Node2", "follower", 0, 1), ("Node3", "standing", 0.9, 1.3)])
        scenes.write_tone_bank(work)
        env, recording = playkit.wave_config(work.path)
        game = self.start(work, "combat", env)
        game.wait(1.5)

        start = game.screenshot(save="start")
        self.baseline = start.find(scenes.is_orange, box=AROUND, step=1)[0]
        cyan_before = start.find(scenes.is_cyan, box=AROUND)[0]
        self.assertGreater(cyan_before, 50, "the follower is not in view")
        self.assertGreater(start.find(scenes.is_magenta, box=AROUND)[0], 50, "the standing villager is not in view")

        # One hit: an orange "Ouch" over the follower; it runs away.
        self.swing(game)
        seen, centre = self.wait_orange(game, 3)
        self.assertTrue(seen, "no orange Ouch over the villager")
        end = game.deadline(10)
        while game.screenshot(box=AROUND).find(scenes.is_cyan)[0] > cyan_before / 2:
            self.assertFalse(end.passed(), "the follower did not flee")
        game.screenshot(save="fled")

        # Four hits take the standing villager from 50 to 10, below 20: it fights back,
        # stepping up to the player.
        placed = self.magenta(game)
        for _ in range(4):
            self.swing(game)
            game.wait(1.2)
        end = game.deadline(6)
        while True:
            now = self.magenta(game)
            if now[0] and placed[1][0] - now[1][0] > 12:
                break
            self.assertFalse(end.passed(), f"the villager did not come at the player: {placed} -> {now}")
        game.screenshot(save="fight-back")

        # The fifth kills it: it falls and lies still.
        standing = self.magenta(game)
        self.swing(game)
        end = game.deadline(8)
        while True:
            dead = self.magenta(game)
            if dead[0] and (dead[1][1] - standing[1][1] > 15 or dead[0] < standing[0] * 0.8):
                break
            self.assertFalse(end.passed(), f"the villager did not fall: {standing} -> {dead}")
        game.wait(2.0)
        lying = self.magenta(game, save="dead")
        game.wait(2.0)
        later = self.magenta(game)
        self.assertLess(abs(later[1][0] - lying[1][0]) + abs(later[1][1] - lying[1][1]), 6,
                        f"the dead villager moves: {lying} -> {later}")
        self.assertQuits(game)

        samples = playkit.read_wave_samples(recording)
        swings = playkit.tone_windows(samples, scenes.TONES["swing"])
        hits = playkit.tone_windows(samples, scenes.TONES["hit"])
        print(f"{len(samples) / 44100:.1f} s recorded; swing at {swings}; hit at {hits}")
        self.assertTrue(swings, "no swing was played")
        self.assertTrue(hits, "no hit was played")


if __name__ == "__main__":
    unittest.main()
