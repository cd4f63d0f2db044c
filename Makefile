# Entry points: make build | make test | make run | make package
.PHONY: all deps configure build test test-faults run package clean test-sanitize fuzz soak windows windows-test windows-installer

all: build

deps:
	@scripts/install-deps

configure: deps
	@test -f build/CMakeCache.txt || cmake --preset release

build: configure
	cmake --build --preset release

test: build
	ctest --preset release -j2

# The fault lane (ctest runs it too, as the tests labelled "faults"): every file each program
# writes or reads under a failing write, flush or rename, a full and a read-only file system
# (in a mount namespace of its own, as root), unreadable files and planted links; kills during
# writes; clock steps. The last line is the lane's summary.
test-faults: build
	build/tests-bin/platform_test --gtest_brief=1 --gtest_filter='FilesTest.EveryFailingStep*:FilesTest.RemoveInterrupted*'
	build/tests-bin/scan_test --gtest_brief=1 --gtest_filter='ScanRunTest.EveryFailingWriteStep*'
	build/tests-bin/scheduler_test --gtest_brief=1 --gtest_filter='CronjobTest.ClockSteps*:CronjobTest.Creeping*:CronjobTest.EveryTaskStarts*:CronjobTest.Unwritable*'
	build/tests-bin/e2e_test --gtest_brief=1 --gtest_filter='CrashSafetyTest.*'
	build/tests-bin/fault_test --gtest_brief=1

# Only the hub, then the hub in the foreground.
run: configure
	cmake --build --preset release --target Kivo2Service
	exec build/bin/Kivo2Service

# The Debian package build/quilmo_<version>_amd64.deb: the programs, not the tests.
PACKAGED = Kivo2Service Chronel Scanvo ScanvoWindow Konfan Setlix
package: configure
	cmake --build --preset release --target $(PACKAGED)
	cd build && cpack -G DEB

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, then the hub's and the
# scheduler's tests under ThreadSanitizer (the tsan build preset builds only those two).
test-sanitize: deps
	@test -f build-asan/CMakeCache.txt || cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan -j2
	@test -f build-tsan/CMakeCache.txt || cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan -j2

# Each fuzzer for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz: deps
	@test -f build-fuzz/CMakeCache.txt || cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers build-fuzz/fuzz $(FUZZ_SECONDS)

# The hub's load and fault test for SOAK_SECONDS (default 600).
SOAK_SECONDS ?= 600
soak: build
	QUILMO_SOAK_SECONDS=$(SOAK_SECONDS) build/tests-bin/e2e_test --gtest_filter='HubLoadTest.*'

# Windows programs, cross-built with mingw-w64 for 64-bit (build-win/) and 32-bit
# (build-win32/) Windows, and their checks under Wine.
windows:
	@mkdir -p build-win && scripts/build-win-deps > build-win/deps.txt
	@$(call configure_windows,build-win,x86_64,$$(sed -n 's/^prefix: //p' build-win/deps.txt))
	cmake --build build-win
	@$(call configure_windows,build-win32,i686,$$(sed -n 's/^prefix32: //p' build-win/deps.txt))
	cmake --build build-win32

# configure_windows DIR ARCH PREFIXES: configures DIR for ARCH with mingw-w64 unless it is
# configured already with those dependency prefixes (DIR/deps-prefixes holds them). Other
# prefixes configure it afresh, so that nothing found in the old ones stays in its cache.
configure_windows = prefix="$(3)"; \
  { test -f $(1)/build.ninja && test "$$(cat $(1)/deps-prefixes 2>/dev/null)" = "$$prefix"; } || \
  { cmake --fresh -S . -B $(1) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$(2).cmake \
      -DCMAKE_BUILD_TYPE=Release "-DQUILMO_WIN_DEPS=$$prefix" && \
    printf '%s\n' "$$prefix" > $(1)/deps-prefixes; }

# The setup, build-win/Quilmo-Setup-<version>.exe, with NSIS; signed when a certificate is
# configured (QUILMO_SIGN_CERT and QUILMO_SIGN_KEY, or QUILMO_SIGN_PKCS12; see scripts/sign-windows).
windows-installer: windows
	scripts/build-installer

windows-test: windows-installer build
	scripts/windows-test

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win build-win32
