"""Space next to villagers: the swing and hit sounds, an orange "Ouch"; a follower hit once
flees; a villager brought below 20 health fights back, and at 0 dies."""

import time
import unittest

import playkit
import scenes


class Combat(scenes.PlayTest):
    def orange(self, game, label=None):
        return game.screenshot(save=label).find(scenes.is_orange, step=2)[0]

    def orange_within(self, game, seconds):
        """The most orange pixels seen in screenshots over a while."""
        most = 0
        end = time.monotonic() + seconds * playkit.SLOW
        while time.monotonic() < end:
            most = max(most, self.orange(game))
            time.sleep(0.2)
        return most

    def clear_of_orange(self, game, seconds):
        """Whether the frame shows no orange text at some point within a while."""
        end = time.monotonic() + seconds * playkit.SLOW
        while time.monotonic() < end:
            if self.orange(game) < self.baseline + 20:
                return True
            time.sleep(0.2)
        return False

    def swing(self, game):
        game.key("space", hold=0.12, after=0)

    def near_player(self, game, seconds):
        """The most orange pixels seen over a while on the player's own column of the frame,
        where the player's "Ouch" shows (the standing villager's shows off to the side)."""
        box = (int(self.centre_x) - 45, 0, int(self.centre_x) + 45, game.screenshot().height)
        most = 0
        end = time.monotonic() + seconds * playkit.SLOW
        while time.monotonic() < end:
            most = max(most, game.screenshot().find(scenes.is_orange, box=box)[0])
            time.sleep(0.2)
        return most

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
        self.baseline = start.find(scenes.is_orange)[0]
        cyan_before = start.find(scenes.is_cyan)[0]
        self.assertGreater(cyan_before, 50, "the follower is not in view")
        self.assertGreater(start.find(scenes.is_magenta)[0], 50, "the standing villager is not in view")

        # One hit: "Ouch" over the follower, straight ahead of the player; it runs away.
        self.swing(game)
        seen, self.centre_x = 0, None
        end = time.monotonic() + 1.5 * playkit.SLOW
        while time.monotonic() < end and seen < self.baseline + 40:
            seen, centre = game.screenshot(save="ouch").find(scenes.is_orange)
            time.sleep(0.1)
        self.assertGreater(seen, self.baseline + 40, "no orange Ouch after a hit")
        self.centre_x = centre[0]
        playkit.wait(2.5)
        cyan_after = game.screenshot(save="fled").find(scenes.is_cyan)[0]
        self.assertLess(cyan_after, cyan_before / 2, f"the follower did not flee ({cyan_before} -> {cyan_after})")
        self.assertTrue(self.clear_of_orange(game, 6), "the Ouch did not fade")

        # Three hits take the standing villager from 50 to 20: it only flinches.
        for _ in range(3):
            self.swing(game)
            playkit.wait(1.0)
        self.assertGreater(self.orange_within(game, 0.5), self.baseline + 40, "no Ouch over the standing villager")
        self.assertLess(self.near_player(game, 2.5), 20, "a villager at 20 health attacked")
        self.assertTrue(self.clear_of_orange(game, 6), "the Ouch did not fade")

        # The fourth leaves 10: it fights back, and the player's own Ouch shows.
        self.swing(game)
        self.assertGreater(self.near_player(game, 3), 20, "the villager did not fight back")

        # The fifth kills it: it falls, and neither it nor a further swing makes an Ouch.
        standing = game.screenshot(save="before-death").find(scenes.is_magenta)
        self.swing(game)
        playkit.wait(1.0)
        self.assertTrue(self.clear_of_orange(game, 8), "the villager did not die")
        self.assertLess(self.orange_within(game, 2), self.baseline + 20, "a dead villager fought on")
        dead = game.screenshot(save="dead").find(scenes.is_magenta)
        self.assertTrue(dead[0] and standing[0], "the villager left the view")
        moved = abs(dead[1][1] - standing[1][1]) + abs(dead[1][0] - standing[1][0])
        self.assertTrue(moved > 8 or abs(dead[0] - standing[0]) > standing[0] / 5,
                        f"the villager did not fall: {standing} -> {dead}")
        self.swing(game)
        self.assertLess(self.orange_within(game, 1.5), self.baseline + 20, "a dead villager said Ouch")
        self.assertQuits(game)

        samples = playkit.read_wave_samples(recording)
        swings = playkit.tone_windows(samples, scenes.TONES["swing"])
        hits = playkit.tone_windows(samples, scenes.TONES["hit"])
        print(f"{len(samples) / 44100:.1f} s recorded; swing at {swings}; hit at {hits}")
        self.assertTrue(swings, "no swing was played")
        self.assertTrue(hits, "no hit was played")


if __name__ == "__main__":
    unittest.main()
