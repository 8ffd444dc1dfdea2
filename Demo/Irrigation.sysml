// Watering of the greenhouse beds.
package Irrigation {
    private import Climate::CommandPort;
    private import Climate::ReadingPort;
    private import ScalarValues::*;

    part def Valve {
        attribute open : Boolean = false;
    }

    part def MoistureSensor {
        attribute reading : Real;
        port output : ReadingPort;
    }

    interface def SensorLink {
        end port source : ReadingPort;
        end port sink : ~ReadingPort;
    }

    part def IrrigationUnit {
        port command : CommandPort;
        port readings : ReadingPort;
        part valves : Valve[4];
        part sensors : MoistureSensor[4];
    }
}
