"""W/A/S/D walk the player and the view follows; opposite keys cancel; footsteps sound."""

import unittest

import playkit
import scenes


class Move(scenes.PlayTest):
    def test_keys_move_the_view_opposite_keys_cancel_and_steps_sound(self):
        work = self.work("move")
        scenes.write_map(work, [])
        scenes.write_tone_bank(work)
        env, recording = playkit.wave_config(work.path)
        game = self.start(work, "move", env)
        game.wait(1.0)

        def moved(keys, seconds=0.5, label=""):
            before = game.screenshot()
            game.hold(keys, seconds)
            game.wait(0.4)
            after = game.screenshot(save=label)
            return before.difference(after, step=4)

        walked = {key: moved([key], label=f"walk-{key}") for key in "wasd"}
        standing = {"ad": moved(["a", "d"], 1.0, "cancel-ad"), "ws": moved(["w", "s"], 1.0, "cancel-ws")}
        print("view change walking:", walked, "holding opposite keys:", standing)
        for key, change in walked.items():
            self.assertGreater(change, 4, f"holding {key} did not move the view")
        for keys, change in standing.items():
            self.assertLess(change * 4, min(walked.values()), f"holding {keys} together moved the view")
        self.assertTrue(game.alive())
        self.assertQuits(game)

        samples = playkit.read_wave_samples(recording)
        self.assertGreater(len(samples), 44100, "the wave backend recorded under a second")
        steps = playkit.tone_windows(samples, scenes.TONES["step"])
        print(f"{len(samples) / 44100:.1f} s recorded, step heard at {steps}")
        self.assertTrue(steps, "no footstep was played")


if __name__ == "__main__":
    unittest.main()
