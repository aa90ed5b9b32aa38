"""Solves a constraint system read from stdin with kiwisolver and prints every variable's value.

Input, one statement a line:
  c <relation> <strength> <constant> [<coefficient> <name>]...   relation: <=, ==, >=; strength: a
                                                                 number, or `required`
  remove <n>                                                     the n-th `c` statement, from 0
  edit <name> <strength>
  suggest <name> <value>
Output: `<name> <value>` for every variable, in the order first seen.
"""
import sys

import kiwisolver as kiwi

solver = kiwi.Solver()
variables = {}
constraints = []


def var(name):
    if name not in variables:
        variables[name] = kiwi.Variable(name)
    return variables[name]


def strength(text):
    return "required" if text == "required" else float(text)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "c":
        relation, weight, constant = words[1], strength(words[2]), float(words[3])
        expr = kiwi.Expression([], constant)
        rest = words[4:]
        for i in range(0, len(rest), 2):
            expr = expr + float(rest[i]) * var(rest[i + 1])
        c = {"<=": expr <= 0, "==": expr == 0, ">=": expr >= 0}[relation]
        constraints.append(c | weight)
        solver.addConstraint(constraints[-1])
    elif words[0] == "remove":
        solver.removeConstraint(constraints[int(words[1])])
    elif words[0] == "edit":
        solver.addEditVariable(var(words[1]), strength(words[2]))
    elif words[0] == "suggest":
        solver.suggestValue(var(words[1]), float(words[2]))
    else:
        raise SystemExit("unknown statement: " + line)

solver.updateVariables()
for name, v in variables.items():
    print(name, repr(v.value()))
