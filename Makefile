# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: run test setup build-release build-asan bench

setup:
	bash scripts/setup

run: setup
	cmake --preset release >/dev/null
	cmake --build --preset release --target dikto -j $(JOBS)
	./build/release/dikto

test:
	bash scripts/test $(JOBS)

bench: setup
	cmake --preset release -DDIKTO_BUILD_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS)
