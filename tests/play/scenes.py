"""Small worlds for the play tests: a map over the repository's terrain with the player and a
few characters placed by hand, definitions whose characters wear one plain colour each (so
that a screenshot tells where they are), a dialogue, and a sound bank of plain tones (so that
the wave backend's recording tells which sound played)."""

import os
import unittest

import playkit

# Where the player stands in the test maps, on the terrain (heights from 0 to 20 there).
PLAYER = (60.0, 40.0, 60.0)

# Colours of the test characters' skins.
MAGENTA = (255, 0, 255)
CYAN = (0, 255, 255)

# The tones of the test sound bank (Hz); the music is silence.
TONES = {"step": 300, "swing": 550, "hit": 800, "blip": 1250}


# The conversation panel of data/gui.xml on the 1280 x 1024 window.
PANEL = (240, 736, 1040, 1000)


def is_white(r, g, b):
    return r > 220 and g > 220 and b > 220


def is_magenta(r, g, b):
    return r > 60 and b > 60 and g * 2 < min(r, b)


def is_cyan(r, g, b):
    return g > 60 and b > 60 and r * 2 < min(g, b)


def is_orange(r, g, b):
    # FF8000 as drawn: red high, green about half of it, no blue.
    return r > 170 and 0.3 * r < g < 0.7 * r and b < 0.25 * r


def at(dx=0.0, dz=0.0):
    return f"{PLAYER[0] + dx:g} {PLAYER[1]:g} {PLAYER[2] + dz:g}"


def write_map(work, characters, max_height=20):
    """characters: (name, type, dx, dz) placed around the player, who faces +z (the camera).
    The grass of the repository's map grows around them, so that a walk shows on screen."""
    import re
    found = re.search(r"<foliage>.*?</foliage>", work.read("map.xml"), re.S)
    foliage = "\t" + found.group(0) + "\n" if found else ""
    rows = [f'\t\t<object name="Node1" position="{at()}" orientation="1 0 0 0"/>']
    for name, kind, dx, dz in characters:
        rows.append(f'\t\t<object name="{name}" position="{at(dx, dz)}" data="{kind}"/>')
    work.write("map.xml", f'<?xml version="1.0"?>\n<map max="{max_height}">\n'
               '\t<terrain><data file="terrain.tif"/></terrain>\n' + foliage +
               '\t<objects>\n' + "\n".join(rows) + '\n\t</objects>\n</map>\n')


def write_definitions(work, types, player_colour=None):
    """types: name -> dict of keys; the player is the repository's hero with a sword, in a
    skin of player_colour when given. Each type with "colour" gets a skin of that plain
    colour."""
    player = 'model = "hero.xml"; equip = "sword.xml"'
    if player_colour:
        work.write("testskin_player.png", playkit.solid_png(player_colour))
        work.write("testskin_player_n.png", playkit.solid_png((128, 128, 255)))
        player += '; material = "testskin_player"'
    lines = ["player = { " + player + " }"]
    for name, keys in types.items():
        keys = dict(keys)
        colour = keys.pop("colour", None)
        if colour:
            skin = f"testskin_{name}"
            work.write(skin + ".png", playkit.solid_png(colour))
            work.write(skin + "_n.png", playkit.solid_png((128, 128, 255)))
            keys["material"] = skin
        keys.setdefault("model", "villager.xml")
        body = "; ".join(f'{k} = "{v}"' for k, v in keys.items())
        lines.append(f"{name} = {{ {body} }}")
    work.write("object.def", "\n".join(lines) + "\n")


def write_tone_bank(work):
    """A bank with the game's item names, each a tone of its own; the music loops silence."""
    work.write("sounds/test_music.wav", playkit.tone_wav(0, 1.0))
    rows = ['<sound name="music"><source file="data/sounds/test_music.wav"/><loop/></sound>']
    for name, frequency in TONES.items():
        work.write(f"sounds/test_{name}.wav", playkit.tone_wav(frequency, 0.25))
        rows.append(f'<sound name="{name}"><source file="data/sounds/test_{name}.wav"/></sound>')
    work.write("audio.xml", '<?xml version="1.0"?>\n<bank>\n\t' + "\n\t".join(rows) + "\n</bank>\n")


class PlayTest(unittest.TestCase):
    """Starts games in temporary working folders and ends them, whatever the outcome."""

    def setUp(self):
        if not playkit.GAME or not os.path.exists(playkit.GAME):
            self.fail("EMBERWILD must name the built game")
        self.games = []
        self.works = []

    def tearDown(self):
        for game in self.games:
            game.close()
        # ctest shows this only for a test that failed.
        for game in self.games:
            print(f"--- output of {game.name}:\n{game.log()}\n---")
        for work in self.works:
            work.cleanup()

    def work(self, name):
        work = playkit.WorkDir(name)
        self.works.append(work)
        return work

    def start(self, work, name, env=None):
        game = playkit.Game(work.path, env=env, name=name)
        self.games.append(game)
        self.assertTrue(game.wait_window(), f"{name}: no drawn window\n{game.log()}\n{game.server_report()}")
        return game

    def assertQuits(self, game):
        # Within 2 s, and the frames a slow machine needs to see the key.
        game.progress()
        allowed = 2 * playkit.SLOW + 4 * game.frame_seconds()
        code, seconds = game.quit()
        self.assertEqual(code, 0, f"{game.name}: Esc gave exit code {code} after {seconds:.1f} s")
        self.assertLess(seconds, allowed, f"{game.name}: Esc took {seconds:.1f} s")
