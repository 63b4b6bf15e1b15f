# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  unit:
    description:
      - One unit, by its IPv4 address or host name, usually C({{ inventory_hostname }}) with
        C(ansible_connection=local). A list of units (C(@FILE)) is refused.
      - A unit that does not answer makes the host unreachable, not failed.
    type: str
    required: true
  user:
    description:
      - User name for the log-on. Empty means the unit's placeholders, as in the window.
    type: str
    default: ''
  password:
    description:
      - Password for the log-on. Handed to corvanectl in its environment, never on its command line.
    type: str
    default: ''
  timeout:
    description:
      - Seconds corvanectl waits for the unit (its C(--timeout)).
    type: int
  corvanectl_path:
    description:
      - Path of the corvanectl program. By default it is looked up on C(PATH).
    type: path
requirements:
  - corvanectl on the controller
'''
