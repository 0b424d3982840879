#!/usr/bin/env python3
"""The include check against faults planted in a copy of the tree: each must be reported, and nothing else
may change in the report."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-includes.py")


def copy_sources(target):
    for dirpath, dirs, names in os.walk(ROOT):
        rel = os.path.relpath(dirpath, ROOT)
        dirs[:] = [d for d in dirs if not d.startswith((".", "build", "out")) and d != "node_modules"]
        for name in names:
            if name.endswith((".h", ".hpp", ".cpp", ".c")):
                os.makedirs(os.path.join(target, rel), exist_ok=True)
                shutil.copy2(os.path.join(dirpath, name), os.path.join(target, rel, name))


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    faults = {line for line in done.stdout.splitlines() if not line.endswith("include fault(s)")
              and not line.startswith("includes: ")}
    return done.returncode, faults


def plant(root, rel_path, line):
    path = os.path.join(root, rel_path)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(line + "\n" + text)


class PlantedFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pristine = os.path.join(cls.tmp.name, "pristine")
        copy_sources(cls.pristine)
        cls.baseline_code, cls.baseline = run_check(cls.pristine)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def planted(self, plants):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        shutil.copytree(self.pristine, root, dirs_exist_ok=True)
        for rel_path, line in plants:
            plant(root, rel_path, line)
        code, faults = run_check(root)
        return code, faults - self.baseline

    def first_source(self, folder, suffix=".cpp"):
        for dirpath, dirs, names in sorted(os.walk(os.path.join(self.pristine, folder))):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(suffix):
                    return os.path.relpath(os.path.join(dirpath, name), self.pristine)
        self.skipTest(f"no source in {folder}")

    def test_cases(self):
        cases = [
            # (what, planted includes, a text every new fault must hold)
            ("upward include in the media server", [(self.first_source("mediaserver/src"),
                                                     '#include "video/SharedGlRenderer.h"')], "a layer above"),
            ("upward include in video", [(self.first_source("video/src"),
                                          '#include "plugincommon/Client.h"')], None),
            ("a library reaching a plug-in", [(self.first_source("ui/src"),
                                               '#include "spatialiser/QLNSpatialiser.h"')], "a layer above"),
            ("one plug-in using another", [(self.first_source("plugins/stereo_loudness/src"),
                                            '#include "converter/QLNConverter.h"')], "a sibling"),
            ("two-file cycle through the headers",
             [("dsp/src/Biquad.cpp", '#include "dsp/FirFilter.h"'),
              ("dsp/src/FirFilter.cpp", '#include "dsp/Biquad.h"')], "cycle between units"),
            ("a renderer folder including one above it", [(self.first_source("renderer/src/core"),
                                                            '#include "rooms/PhysicsImpl.h"')], None),
        ]
        for what, plants, text in cases:
            with self.subTest(what):
                targets = [p for p, _ in plants]
                for path in targets:
                    if not os.path.exists(os.path.join(self.pristine, path)):
                        self.skipTest(f"{path} is not in the tree")
                code, new = self.planted(plants)
                self.assertEqual(code, 1, what)
                self.assertTrue(new, f"{what}: nothing reported")
                if text:
                    self.assertTrue(any(text in fault for fault in new), f"{what}: {sorted(new)}")

    def test_the_copy_reports_what_the_tree_reports(self):
        code, faults = run_check(ROOT)
        self.assertEqual((code, faults), (self.baseline_code, self.baseline))


if __name__ == "__main__":
    unittest.main()
