"""Space next to villagers: the swing and hit sounds, an orange "Ouch"; a follower hit once
flees; a villager brought below 20 health fights back, and at 0 dies."""

import time
import unittest

import playkit
import scenes

# Where the texts over the player and the villagers beside it show (the player stands at
# the middle of the frame); a part of the screen is quicker to read than all of it.
AROUND = (440, 200, 940, 700)


class Combat(scenes.PlayTest):
    def orange(self, game, box=AROUND):
        return game.screenshot(box=box).find(scenes.is_orange, step=2)

    def most_orange(self, game, seconds, box=AROUND):
        """The most orange pixels seen over a while."""
        most = 0
        end = time.monotonic() + seconds * playkit.SLOW
        while time.monotonic() < end:
            most = max(most, self.orange(game, box)[0])
        return most

    def wait_orange(self, game, seconds, box=AROUND):
        """The first sight of orange text within a while: its count and centroid."""
        end = time.monotonic() + seconds * playkit.SLOW
        while time.monotonic() < end:
            count, centre = self.orange(game, box)
            if count > self.baseline + 40:
                return count, centre
        return 0, None

    def wait_clear(self, game, seconds):
        """Whether the frame shows no orange text at some point within a while."""
        end = time.monotonic() + seconds * playkit.SLOW
        while time.monotonic() < end:
            if self.orange(game)[0] < self.baseline + 20:
                return True
        return False

    def player_column(self):
        # The player's own "Ouch" shows on its column; the standing villager's off to the side.
        return (int(self.centre_x) - 45, AROUND[1], int(self.centre_x) + 45, AROUND[3])

    def swing(self, game):
        game.key("space", hold=0.12, after=0)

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
        playkit.wait(1.5)

        start = game.screenshot(save="start")
        self.baseline = start.find(scenes.is_orange, box=AROUND)[0]
        cyan_before = start.find(scenes.is_cyan, box=AROUND)[0]
        self.assertGreater(cyan_before, 50, "the follower is not in view")
        self.assertGreater(start.find(scenes.is_magenta, box=AROUND)[0], 50, "the standing villager is not in view")

        # One hit: "Ouch" over the follower, straight ahead of the player; it runs away.
        self.swing(game)
        seen, centre = self.wait_orange(game, 4)
        game.screenshot(save="ouch")
        self.assertTrue(seen, "no orange Ouch after a hit")
        self.centre_x = centre[0]
        end = time.monotonic() + 10 * playkit.SLOW
        while game.screenshot(box=AROUND).find(scenes.is_cyan)[0] > cyan_before / 2:
            self.assertLess(time.monotonic(), end, "the follower did not flee")
        game.screenshot(save="fled")
        self.assertTrue(self.wait_clear(game, 8), "the Ouch did not fade")

        # Three hits take the standing villager from 50 to 20: it only flinches.
        for i in range(3):
            self.swing(game)
            self.assertTrue(self.wait_orange(game, 4)[0], f"no Ouch over the standing villager at hit {i + 1}")
            playkit.wait(0.7)
        game.screenshot(save="at-20")
        self.assertLess(self.most_orange(game, 2, self.player_column()), 20, "a villager at 20 health attacked")
        self.assertTrue(self.wait_clear(game, 8), "the Ouch did not fade")

        # The fourth leaves 10: it fights back, and the player's own Ouch shows.
        self.swing(game)
        self.assertTrue(self.wait_orange(game, 4, self.player_column())[0], "the villager did not fight back")
        game.screenshot(save="fight-back")

        # The fifth kills it: it falls, and neither it nor a further swing makes an Ouch.
        standing = game.screenshot().find(scenes.is_magenta, box=AROUND)
        self.swing(game)
        playkit.wait(0.5)
        self.assertTrue(self.wait_clear(game, 10), "the villager did not die")
        self.assertLess(self.most_orange(game, 2), self.baseline + 20, "a dead villager fought on")
        dead = game.screenshot(save="dead").find(scenes.is_magenta, box=AROUND)
        self.assertTrue(dead[0] and standing[0], "the villager left the view")
        moved = abs(dead[1][1] - standing[1][1]) + abs(dead[1][0] - standing[1][0])
        self.assertTrue(moved > 8 or abs(dead[0] - standing[0]) > standing[0] / 5,
                        f"the villager did not fall: {standing} -> {dead}")
        self.swing(game)
        self.assertLess(self.most_orange(game, 1.5), self.baseline + 20, "a dead villager said Ouch")
        self.assertQuits(game)

        samples = playkit.read_wave_samples(recording)
        swings = playkit.tone_windows(samples, scenes.TONES["swing"])
        hits = playkit.tone_windows(samples, scenes.TONES["hit"])
        print(f"{len(samples) / 44100:.1f} s recorded; swing at {swings}; hit at {hits}")
        self.assertTrue(swings, "no swing was played")
        self.assertTrue(hits, "no hit was played")


if __name__ == "__main__":
    unittest.main()
