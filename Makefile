# Entry points: make build | make test | make run
.PHONY: all deps build test run clean

all: build

deps:
	@scripts/install-deps

build: deps
	@test -f build/CMakeCache.txt || cmake --preset release
	cmake --build --preset release

test: build
	ctest --preset release -j2

run: build
	exec build/bin/Kivo2Service

clean:
	rm -rf build
