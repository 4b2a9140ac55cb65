"""Opportunity records: attributes, their JSON form, and the way back."""

import json
import math
import pickle
from pathlib import Path

import pytest

import arbmath

RECORD = json.loads((Path(__file__).resolve().parents[2] / "fuzz/corpus/fuzz_opportunity/record_json").read_text())


def test_record_attributes_and_json_round_trip():
    record = arbmath.ArbitrageOpportunity.from_dict(RECORD)
    assert record.net_profit == -(10**23)
    assert record.gas_cost is None
    assert record.roi == -1e10 and record.risk == 0.95
    assert record.token_out == "0x0000000000000000000000000000000000000001"
    assert record.detected_at == 1700000000123456789
    assert record.quantities.net_profit.value == "-100000000000000000000000"
    assert record.to_dict() == RECORD
    assert arbmath.ArbitrageOpportunity.from_json(record.to_json()) == record
    assert pickle.loads(pickle.dumps(record)) == record
    assert eval(repr(record), {"ArbitrageOpportunity": arbmath.ArbitrageOpportunity}) == record


def test_doubles_keep_every_bit():
    changed = dict(RECORD, confidence="nan:0x7ff8000000000001", price_impact="-0", roi="inf")
    record = arbmath.ArbitrageOpportunity.from_dict(changed)
    assert math.isnan(record.confidence) and math.copysign(1, record.price_impact) == -1
    assert record.to_dict()["confidence"] == "nan:0x7ff8000000000001"
    assert record != arbmath.ArbitrageOpportunity.from_dict(dict(changed, price_impact="0"))


@pytest.mark.parametrize(
    "change, message",
    [
        ({"quantities": {}}, 'key "quantities": missing key "amount_in"'),
        ({"urgency": "high"}, 'key "urgency"'),
    ],
)
def test_malformed_records_name_their_key(change, message):
    with pytest.raises(arbmath.Error) as raised:
        arbmath.ArbitrageOpportunity.from_dict(dict(RECORD, **change))
    assert str(raised.value).startswith(message)


def test_invalid_json_text():
    with pytest.raises(arbmath.Error, match="^invalid json: "):
        arbmath.ArbitrageOpportunity.from_json("{")
