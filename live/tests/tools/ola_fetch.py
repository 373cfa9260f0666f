#!/usr/bin/python3
"""Prints the first N slots of an OLA universe as "a,b,..." (OLA's Python client asking the
olad of this network namespace), or "error" when olad does not answer.

Usage: ola_fetch.py <universe> <slots>
"""
import sys

from ola.ClientWrapper import ClientWrapper


def main():
    universe, slots = int(sys.argv[1]), int(sys.argv[2])
    wrapper = ClientWrapper()

    def done(status, _universe, data):
        if status.Succeeded():
            print(",".join(str(b) for b in list(data)[:slots]))
        else:
            print("error")
        wrapper.Stop()

    wrapper.Client().FetchDmx(universe, done)
    wrapper.Run()


if __name__ == "__main__":
    main()
