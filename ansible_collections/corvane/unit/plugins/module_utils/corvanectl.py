# -*- coding: utf-8 -*-
# Shared by the corvane.unit modules: runs corvanectl --json for one unit and
# returns its result object, or fails the module with corvanectl's reason.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

# Options every module takes; merged into each module's argument_spec.
COMMON_ARGS = dict(
    unit=dict(type='str', required=True),
    user=dict(type='str', default=''),
    password=dict(type='str', default='', no_log=True),
    timeout=dict(type='int'),
    corvanectl_path=dict(type='path'),
)


def wait_args(module):
    """corvanectl's options for the wait after a reset, from the module's
    wait and wait_timeout."""
    if not module.params.get('wait', True):
        return ['--no-wait']
    timeout = module.params.get('wait_timeout')
    if timeout is not None and timeout < 1:
        module.fail_json(msg='wait_timeout must be at least 1 second')
    return ['--wait-timeout', str(timeout)] if timeout is not None else []


def _binary(module):
    given = module.params.get('corvanectl_path')
    if given:
        return given
    return module.get_bin_path('corvanectl', required=True)


def run(module, command, *args):
    """Runs one corvanectl command for the module's unit and returns the
    unit's JSON object. Fails the module with corvanectl's own reason."""
    check_unit(module)
    argv = [_binary(module), '--json']
    if module.params.get('timeout') is not None:
        argv += ['--timeout', str(module.params['timeout'])]
    argv += [command, module.params['unit']] + [str(a) for a in args]
    # The credentials travel in the environment: the arguments of a process
    # are visible to every user of the machine.
    env = {
        'CORVANE_USER': module.params.get('user') or '',
        'CORVANE_PASSWORD': module.params.get('password') or '',
    }
    rc, out, err = module.run_command(argv, environ_update=env)
    result = _unit_result(out)
    if rc == 2:
        # A refused command line (a value that is no address, a credential
        # the unit cannot take): corvanectl touched no unit and says why.
        module.fail_json(msg=_usage_reason(err) or 'corvanectl refused the command line (exit 2)',
                         rc=rc, cmd=argv, stderr=err)
    if result is None:
        module.fail_json(msg='corvanectl gave no result: %s' % (err.strip() or out.strip() or 'exit %d' % rc),
                         rc=rc, cmd=argv)
    if rc != 0 or not result.get('ok', False):
        if _unreachable(result):
            # Ansible's word for a host that does not answer: the play counts
            # it apart from a task that failed on a unit that did answer.
            # No rc here: Ansible takes a non-zero rc for a failure.
            module.exit_json(unreachable=True, changed=False, msg=_reason(result, err, rc), cmd=argv)
        module.fail_json(msg=_reason(result, err, rc), rc=rc, cmd=argv, stderr=err)
    return result


# corvanectl's reasons for a unit that gave no answer at all.
UNREACHABLE_REASONS = ('link-failed', 'probe-failed', 'timeout')


def _unreachable(result):
    reason = result.get('reason') or result.get('error') or ''
    return any(reason == word or reason.startswith(word + ':') for word in UNREACHABLE_REASONS)


def unit_data(result):
    """corvanectl's object for the unit without its bookkeeping keys, so the
    modules return whatever corvanectl reports in its own names."""
    return dict((key, value) for key, value in result.items() if key not in ('unit', 'ok'))


def check_unit(module):
    """One unit per task: a list of units (corvanectl's @FILE) would plan from
    one unit and report for another, and would read a file into the message."""
    unit = module.params['unit']
    if not unit or unit.startswith('@') or unit.strip() != unit:
        module.fail_json(msg='unit must be one address or host name, not %r' % unit)


def _reason(result, err, rc):
    # corvanectl names the reason (a short word) and gives the window's message.
    message = (result.get('message') or '').strip()
    reason = result.get('reason') or ''
    if message and reason:
        return '%s (%s)' % (message, reason)
    return message or reason or err.strip() or 'corvanectl failed (exit %d)' % rc


def _usage_reason(err):
    lines = [line.strip() for line in err.splitlines() if line.strip()]
    reason = ' '.join(lines)
    prefix = 'corvanectl: '
    return reason[len(prefix):] if reason.startswith(prefix) else reason


def _unit_result(out):
    try:
        document = json.loads(out)
    except ValueError:
        return None
    if isinstance(document, list):
        document = document[0] if document else None
    return document if isinstance(document, dict) else None
