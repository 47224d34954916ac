"""The sample world as shipped: every character whose type has a dialogue can be talked to.
Those in talk mode come up and speak first, and are answered; then the player walks up to each
speaker in turn, nearest first, presses E and sees its conversation open in the panel, and
talks it through to its end, always with the first answer; one that runs off when talked to
is found again where it stops. The walk steers on the places the game reports after each step
(playkit.walk_up), so a slow machine only makes it take longer."""

import re
import unittest

import playkit
import scenes


def speaking_types(work):
    """The types of data/object.def that have a dialogue."""
    found = re.findall(r"^\s*(\w+)\s*=\s*\{([^}]*)\}", work.read("object.def"), re.M)
    return {name for name, body in found if re.search(r"\bdialogue\s*=", body)}


def is_panel(r, g, b):
    # The panel's dark back, over the ground it hides.
    return max(r, g, b) < 48


class Speakers(scenes.PlayTest):
    def assertPanel(self, game, label, shown=True):
        """The panel's dark back covers its place, and a line in white shows on it; or, while no
        conversation runs, neither."""
        shot = game.screenshot(box=scenes.PANEL, save=label)
        x0, y0, x1, y1 = scenes.PANEL
        back = shot.find(is_panel, box=scenes.PANEL, step=4)[0] / ((x1 - x0) * (y1 - y0) / 16)
        text = shot.find(scenes.is_white, box=scenes.PANEL, step=1)[0]
        if shown:
            self.assertGreater(back, 0.5, f"{label}: the panel does not show")
            self.assertGreater(text, 40, f"{label}: the panel shows no line")
        else:
            self.assertLess(back, 0.2, f"{label}: the panel shows before the conversation")

    def wait_talk(self, game, index, seconds):
        """The places once the conversation with the character of that index runs."""
        end = game.deadline(seconds)
        while True:
            places = game.next_places()
            if places.talk == index:
                return places
            self.assertFalse(end.passed(), f"no conversation with #{index} (talk: #{places.talk})")

    def talk_through(self, game, index, label):
        """Waits for the line to type out, checks the panel, then answers with the first answer
        (E goes on where there is none) until the conversation ends."""
        end = game.deadline(60)
        shown = False
        while True:
            places = game.next_places()
            if places.talk == -1:
                self.assertTrue(shown, f"{label}: the conversation ended before its line showed")
                return
            self.assertEqual(places.talk, index, f"{label}: the conversation changed partner")
            self.assertFalse(end.passed(), f"{label}: the conversation did not end")
            if places.shown <= places.length:
                # Typing (E shows the rest), or the line is complete as of the next step.
                if places.shown < places.length:
                    game.key("e", hold=0.1, after=0)
                continue
            if not shown:
                self.assertPanel(game, label)
                shown = True
            if places.answers and places.selected != 0:
                game.key("s", hold=0.1, after=0)
            else:
                game.key("e", hold=0.1, after=0)

    def wait_back(self, game, index, seconds=30):
        """Waits, the player standing, until the character that runs off has got more than 8
        away, given up fleeing and stood still for half a second; the places then."""
        end = game.deadline(seconds)
        last, still, far = game.next_places(), 0, 0
        while still < playkit.steps_of(0.5):
            self.assertFalse(end.passed(), f"#{index} did not come to a stop: {last.characters[index]}")
            now = game.next_places()
            it = now.characters[index]
            far = max(far, it.flat_distance(now.player))
            moved = it.flat_distance(last.characters[index])
            still = still + 1 if moved < 0.002 and it.ai != "flee" else 0
            last = now
        self.assertGreater(far, 8, f"#{index} did not run off")
        print(f"#{index} ran {far:.1f} away and stopped at {last.characters[index]}")
        return last

    def test_every_speaker_can_be_talked_to(self):
        work = self.work("speakers")
        types = speaking_types(work)
        game = self.start(work, "speakers")
        places = game.next_places()
        speakers = {c.index: c.name for c in places.characters.values() if c.name in types}
        print("speakers:", {i: f"{name} ({places.characters[i].ai})" for i, name in speakers.items()})
        self.assertEqual(set(speakers.values()), types, "a type with a dialogue is not on the map")

        # Those that speak first come up to the player.
        for index, name in speakers.items():
            if places.characters[index].ai == "talk":
                self.wait_talk(game, index, 30)
                self.talk_through(game, index, f"{name}-{index}-comes")

        # Each speaker, nearest first from where the player then stands.
        left = dict(speakers)
        while left:
            places = game.next_places()
            index = min(left, key=lambda i: places.player.flat_distance(places.characters[i]))
            name = left.pop(index)
            label = f"{name}-{index}"
            # One that runs off when talked to is found where it stops and heard again.
            for visit in range(2):
                places = playkit.walk_up(game, index)
                print(f"{label}: in reach at step {places.step}: {places.player} -> {places.characters[index]}")
                self.assertPanel(game, f"{label}-{visit}-closed", shown=False)
                game.key("e", hold=0.1, after=0)
                self.wait_talk(game, index, 2)
                self.talk_through(game, index, f"{label}-{visit}")
                if visit or game.next_places().characters[index].ai != "flee":
                    break
                self.wait_back(game, index)
        self.assertQuits(game)


if __name__ == "__main__":
    unittest.main()
