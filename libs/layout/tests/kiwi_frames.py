"""Lays out a tree of views with kiwisolver and prints every view's frame.

Input, one statement a line, in the order the constraints are to be added:
  view <name> <parent or -> <x> <y> <width> <height> <fixed 0|1>
      a view; a fixed view (and the root) keeps the frame given, relative to its parent
  constraint <holder> <first> <attribute> <relation> <second or -> <attribute> <multiplier> <constant>
             <priority>
      first.attribute relation multiplier * second.attribute + constant, at the priority
      (1000 is required); attributes by name, `none` without a second item; locations are
      measured from the holding view's origin
Frames are solved in the root's parent's coordinates: left and top of each view, with its width
and height; right = left + width, bottom = top + height, centres halfway, leading = left,
trailing = right, baseline = bottom. A required constraint that cannot hold is left out.
Output: `<name> <x> <y> <width> <height>` for every view below the root, relative to its parent.
"""
import sys

import kiwisolver as kiwi

solver = kiwi.Solver()
views = {}  # name -> (parent name, left, top, width, height)
order = []


def edge(name, attribute, holder):
    _, left, top, width, height = views[name]
    _, origin_x, origin_y, _, _ = views[holder]
    return {
        "left": left - origin_x, "leading": left - origin_x, "right": left + width - origin_x,
        "trailing": left + width - origin_x, "centerX": left + 0.5 * width - origin_x,
        "top": top - origin_y, "bottom": top + height - origin_y, "baseline": top + height - origin_y,
        "centerY": top + 0.5 * height - origin_y,
        "width": 1.0 * width, "height": 1.0 * height,
    }[attribute]


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "view":
        name, parent = words[1], words[2]
        x, y, w, h = (float(v) for v in words[3:7])
        variables = [kiwi.Variable(name + "." + part) for part in ("left", "top", "width", "height")]
        views[name] = (parent, *variables)
        order.append(name)
        if parent == "-" or words[7] == "1":
            px, py = (0.0, 0.0) if parent == "-" else (views[parent][1], views[parent][2])
            _, left, top, width, height = views[name]
            for c in (left == px + x, top == py + y, width == w, height == h):
                solver.addConstraint(c)
    elif words[0] == "constraint":
        holder, first, first_attr, relation, second, second_attr = words[1:7]
        multiplier, constant, priority = float(words[7]), float(words[8]), float(words[9])
        rhs = kiwi.Expression([], constant)
        if second != "-":
            rhs = rhs + multiplier * edge(second, second_attr, holder)
        lhs = edge(first, first_attr, holder)
        c = {"<=": lhs <= rhs, "==": lhs == rhs, ">=": lhs >= rhs}[relation]
        try:
            solver.addConstraint(c | ("required" if priority >= 1000 else priority))
        except kiwi.UnsatisfiableConstraint:
            pass
    else:
        raise SystemExit("unknown statement: " + line)

solver.updateVariables()
for name in order:
    parent, left, top, width, height = views[name]
    if parent == "-":
        continue
    _, pleft, ptop, _, _ = views[parent]
    print(name, repr(left.value() - pleft.value()), repr(top.value() - ptop.value()),
          repr(width.value()), repr(height.value()))
