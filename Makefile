# The two everyday commands: `make test` and `make run`.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  ?= Ninja

.PHONY: all deps test-deps configure build runnable test run install uninstall bench sanitize fuzz format clean

all: build

# What building and running need (`make run`, `make install`, `make uninstall`, `make build`).
deps:
	@scripts/setup-deps

# That, and what the tests, benchmarks and fuzzers use besides.
test-deps:
	@scripts/setup-deps --test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The test packages first; the tree is configured again, so that a library installed since the
# last configuration (the push-stream library's encoders) is found and its tests are built.
test: test-deps
	@if [ -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) >/dev/null; else \
	  cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo; fi
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --no-tests=error

# `make run` and `make install` build only what they run or install; `make test` builds everything.
runnable: configure
	cmake --build $(BUILD) -j $(JOBS) --target norvo_runnable

run: runnable
	@scripts/run-app $(BUILD)

# The program, its resources, the web view module, a desktop entry and an icon under PREFIX
# (default /usr/local); DESTDIR=<folder> stages the files there for a package.
PREFIX     ?= /usr/local
install: runnable
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what `make install` put there: give it the same PREFIX (and DESTDIR).
uninstall: runnable
	@scripts/uninstall $(BUILD) $(PREFIX)

bench: test-deps
	cmake -S . -B build-bench -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS)
	scripts/run-bench build-bench

sanitize: test-deps
	cmake -S . -B build-asan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNORVO_SANITIZE=address -DNORVO_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE no-sanitize
	cmake -S . -B build-tsan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNORVO_SANITIZE=thread -DNORVO_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan.supp" ctest --output-on-failure -j $(JOBS) -LE no-sanitize
	$(MAKE) fuzz

fuzz: test-deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNORVO_FUZZ=ON -DNORVO_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

format:
	@scripts/format

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan build-fuzz
