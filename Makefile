# Thin wrapper over CMake so a newcomer needs only `make test`.
JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: all deps configure build test bench clean run

all: build

deps:
	./scripts/install-deps

configure:
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: deps
	$(MAKE) build
	ctest --preset $(PRESET) -j $(JOBS)

# Replays the bundled sample capture through nv-dpi and prints where the results are.
run:
	./scripts/run-sample

clean:
	rm -rf build build-asan build-tsan
