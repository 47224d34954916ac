"""The game starts and runs with parts of its data or its audio device missing, and says
once what is missing."""

import collections
import re
import unittest

import playkit
import scenes


class Degraded(scenes.PlayTest):
    def run_game(self, work, name, env=None, seconds=3.0):
        game = self.start(work, name, env)
        game.wait(seconds)
        self.assertTrue(game.alive(), f"{name}: the game ended")
        game.screenshot(save="running")
        self.assertQuits(game)
        # Complaints that come again with each sound played or material built are shown, not
        # failed: the check is on what each case says is missing.
        lines = collections.Counter(line for line in game.log().splitlines() if re.search(r"Error|Warning|Fail", line))
        print(f"{name}: complaints {dict(lines)}")
        return game

    def said(self, game, pattern):
        return [line for line in game.log().splitlines() if re.search(pattern, line)]

    def test_without_sound_bank(self):
        work = self.work("nobank")
        work.remove("audio.xml")
        game = self.run_game(work, "nobank")
        self.assertEqual(len(self.said(game, r"Error: .*music")), 1, "the missing music was not reported once")

    def test_without_audio_device(self):
        work = self.work("nodevice")
        game = self.run_game(work, "nodevice", {"ALSOFT_DRIVERS": "no-such-driver"})
        self.assertEqual(len(self.said(game, r"^Audio: Failed to open audio device")), 1)

    def test_with_damaged_terrain(self):
        work = self.work("badterrain")
        path = work.data + "/terrain.tif"
        with open(path, "rb") as f:
            data = bytearray(f.read())
        # A valid header whose directory offset points past the end of the file.
        data[4:8] = (len(data) + 4096).to_bytes(4, "little")
        with open(path, "wb") as f:
            f.write(data[:len(data) // 2])
        game = self.run_game(work, "badterrain")
        self.assertTrue(self.said(game, r"Error: .*terrain\.tif"), "the damaged terrain was not reported")

    def test_without_constants(self):
        work = self.work("noconstants")
        text = work.read("compositor.xml")
        stripped = re.sub(r'<shared\s+name="constants".*?</shared>', "", text, flags=re.S)
        self.assertNotEqual(stripped, text, "compositor.xml has no set \"constants\" to take out")
        work.write("compositor.xml", stripped)
        game = self.run_game(work, "noconstants")
        self.assertEqual(len(self.said(game, r"Warning: .*constants")), 1, "the missing set was not reported once")


if __name__ == "__main__":
    unittest.main()
