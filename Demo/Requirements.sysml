// What the greenhouse must achieve, and the variants it is built in.
package Requirements {
    private import GreenhouseDemo::*;
    private import Irrigation::*;
    private import ScalarValues::*;

    requirement def TemperatureRequirement {
        doc /* The air stays within a band around the target temperature. */
        subject house : Greenhouse;
        attribute tolerance : Real = 1.5;
        require constraint { tolerance <= 2.0 }
    }

    requirement def WateringRequirement {
        doc /* Every bed is watered by its own valve. */
        subject house : Greenhouse;
    }

    part def GreenhouseVariants {
        variation part irrigationKind : IrrigationUnit {
            variant part drip : IrrigationUnit;
            variant part sprinkler : IrrigationUnit;
        }
        assert constraint { true }
    }

    part demoHouse : Greenhouse;
    requirement temperature : TemperatureRequirement;
    satisfy temperature by demoHouse;

    view overview {
        doc /* The whole greenhouse at a glance. */
        expose GreenhouseDemo::*;
    }
}
