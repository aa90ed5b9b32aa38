"""The kiwisolver side of bench_layout: times the same constraint system with kiwisolver.

  bench_layout.py <statements file> <solve|edit> <minimum seconds>

Statements, one a line:
  c <relation> <strength> <constant> [<coefficient> <name>]...   relation <=, == or >=; strength
                                                                 a number or `required`
  edit <name> <strength> <value>                                 (edit mode) the variable moved
solve: a new solver takes every constraint and updates the variables, as often as fits the time.
edit:  one solver takes the constraints and the edit variable, moved to the value before the
       clock starts; each operation suggests the next
       value (value + k % 97) and updates the variables; the last value is value + 50.
Constraint objects are made before the clock starts. Prints: operations, wall seconds, CPU
seconds of the whole process, and the sum of all variable values after the last operation.
"""
import sys
import time

import kiwisolver as kiwi

path, mode, minimum = sys.argv[1], sys.argv[2], float(sys.argv[3])
variables = {}
constraints = []
edit = None


def var(name):
    if name not in variables:
        variables[name] = kiwi.Variable(name)
    return variables[name]


with open(path) as f:
    for line in f:
        words = line.split()
        if not words:
            continue
        if words[0] == "c":
            expr = kiwi.Expression([], float(words[3]))
            terms = words[4:]
            for i in range(0, len(terms), 2):
                expr = expr + float(terms[i]) * var(terms[i + 1])
            c = {"<=": expr <= 0, "==": expr == 0, ">=": expr >= 0}[words[1]]
            constraints.append(c | ("required" if words[2] == "required" else float(words[2])))
        elif words[0] == "edit":
            edit = (var(words[1]), float(words[2]), float(words[3]))
        else:
            raise SystemExit("unknown statement: " + line)

ops = 0
if mode == "solve":
    wall0, cpu0 = time.perf_counter(), time.process_time()
    while True:
        solver = kiwi.Solver()
        for c in constraints:
            solver.addConstraint(c)
        solver.updateVariables()
        ops += 1
        if ops >= 3 and time.perf_counter() - wall0 >= minimum:
            break
    wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
else:
    solver = kiwi.Solver()
    for c in constraints:
        solver.addConstraint(c)
    variable, strength, value = edit
    solver.addEditVariable(variable, strength)
    # The first move, from 0 to the starting width, is not a re-solve of a small edit.
    solver.suggestValue(variable, value)
    solver.updateVariables()
    wall0, cpu0 = time.perf_counter(), time.process_time()
    while True:
        solver.suggestValue(variable, value + ops % 97)
        solver.updateVariables()
        ops += 1
        if ops >= 3 and time.perf_counter() - wall0 >= minimum:
            break
    wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
    # The same last value on both sides, whatever the number of operations.
    solver.suggestValue(variable, value + 50)
    solver.updateVariables()

print(ops, repr(wall), repr(cpu), repr(sum(v.value() for v in variables.values())))
