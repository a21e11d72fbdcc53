# Front door for building, running and testing Quillo.
#   make            build build/quillo
#   make run        build and open the bundled sample (FILE=path opens another file)
#   make test       build and run every test
#   make bench      build and run the benchmarks
#   make fuzz       build and run the fuzz targets (FUZZ_SECONDS each, side by side)
#   make install    install the binary and the man page under PREFIX (and DESTDIR)
#   make uninstall  remove what make install put in place
#   make package    build a Debian package, build/quillo_VERSION_ARCH.deb
#   make screenshots  take the README's pictures in xterm under Xvfb

BUILD     ?= build
TYPE      ?= RelWithDebInfo
PREFIX    ?= /usr/local
FILE      ?= docs/sample.txt
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
WERROR    ?= OFF
CMAKE_ARGS ?=
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
FUZZ_SECONDS ?= 60

.PHONY: all deps deps-program configure configure-program run test bench fuzz install uninstall package screenshots clean

# The build's own lines only, without make's directory notes.
MAKEFLAGS += --no-print-directory

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# What the program and its tests need; deps-program: what the program alone needs.
deps:
	@QUILLO_WITH_TESTS=1 tools/install-deps.sh
deps-program:
	@tools/install-deps.sh

# WERROR is given every time, so that one build with it (CI's) does not stay
# in the cache for the next.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DQUILLO_WERROR=$(WERROR)
configure: deps
	@$(CONFIGURE) -DQUILLO_TESTS_REQUIRED=ON $(CMAKE_ARGS) >/dev/null
configure-program: deps-program
	@$(CONFIGURE) -DQUILLO_TESTS_REQUIRED=OFF $(CMAKE_ARGS) >/dev/null

# Builds the program alone, not the tests, from what building it needs: the
# first run on a fresh clone is quick.
run: configure-program
	@cmake --build $(BUILD) -j $(JOBS) --target quillo
	$(BUILD)/quillo $(FILE)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# In a folder of its own: the build that `make` and `make test` use is left as it is.
bench:
	@QUILLO_WITH_BENCH=1 tools/install-deps.sh
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON -DQUILLO_TESTS=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run.sh $(BENCH_BUILD)

fuzz:
	@QUILLO_WITH_FUZZ=1 tools/install-deps.sh
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUILLO_FUZZ=ON -DQUILLO_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A stripped binary and the man page; what was put in place is listed, so
# that `make uninstall` (with the same PREFIX and DESTDIR) removes exactly that.
install: configure-program
	@cmake --build $(BUILD) -j $(JOBS) --target quillo man_page
	@tools/install.sh $(BUILD) $(PREFIX)

uninstall:
	@tools/uninstall.sh $(BUILD) $(PREFIX) "$(DESTDIR)"

package: all
	@QUILLO_WITH_PACKAGE=1 tools/install-deps.sh
	@cd $(BUILD) && cpack >/dev/null
	@tools/finish-deb.sh $(BUILD)/quillo_*.deb
	@if command -v lintian >/dev/null 2>&1; then lintian -I --pedantic --fail-on error,warning,info,pedantic $(BUILD)/quillo_*.deb; fi

screenshots: all
	@QUILLO_WITH_SCREENSHOTS=1 tools/install-deps.sh
	tools/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
